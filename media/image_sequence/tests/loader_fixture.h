#pragma once
// A scratch directory, settings and a 1 GiB global cache, and loaders opened
// on them as a player's open task would.
#include <gtest/gtest.h>

#include "media/exr/tests/exr_test_files.h"
#include "media/image_sequence/sequence_loader.h"

class LoaderFixture : public ::testing::Test {
 protected:
  explicit LoaderFixture(const std::string& Tag) : Scratch(Tag) {}

  SharedRef<ImageSequenceLoader> OpenLoader(const String& Directory, FrameRate Rate, bool Loop) {
    auto Loader = ImageSequenceLoader::Create(Global, Settings);
    Loader->Initialize(Directory, Rate, Loop);
    Loader->MarkInitialized();
    return Loader;
  }

  ScratchDirectory Scratch;
  ImageSequenceSettings Settings;
  SharedRef<ImageSequenceGlobalCache> Global = MakeShared<ImageSequenceGlobalCache>(uint64_t(1) << 30);
};
