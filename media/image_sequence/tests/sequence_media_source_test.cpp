/*
 * Checks the media source that names a sequence's directory and its overrides, through three ways
 * in: direct calls, fields found by reflection, and functions called by name as scripts do. A path
 * is given as a file, stored as its directory, and resolved to a full path that the URL, the
 * validation and the file listing build on. The option getters look at the source's own fields
 * first, then at the options map, and last at the caller's default. The settings' default object
 * and the layout of its frame rate struct are checked as well.
 */
#include "media/image_sequence/sequence_media_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "host/objects/fields.h"
#include "host/objects/functions.h"
#include "host/objects/objects.h"
#include "host/io/paths.h"
#include "host/testing/text_testing.h"
#include "media/exr/tests/exr_test_files.h"
#include "media/image_sequence/sequence_player.h"

namespace {

TEST(SequenceMediaSource, OwnFieldsAnswerTheirOptionsAndTheMapTheRest) {
  ImageSequenceMediaSource Source;
  Source.FrameRateOverrideNumerator = -30000;
  Source.FrameRateOverrideDenominator = 1001;
  Source.ProxyOverride = u"half";
  // The map takes this value under the same name, but the field set above hides it from the
  // getter.
  Source.SetMediaOption(ProxyOverrideOption, String(u"ignored"));
  Source.SetMediaOption(InternedName(u"Other"), int64_t(5));
  EXPECT_EQ(Narrow(Source.GetMediaOptionString(ProxyOverrideOption, u"x")), "half");
  EXPECT_EQ(Source.GetMediaOptionInt(FrameRateOverrideNumeratorOption, 0), -30000);  // sign kept
  EXPECT_EQ(Source.GetMediaOptionInt(FrameRateOverrideDenominatorOption, 0), 1001);
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"Other"), 0), 5);
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"Unknown"), 9), 9);
}

// Returns a reference to the named field inside Object, so it serves for both reading and writing.
// T is not checked against the field's kind, so the caller has to name the type the field really
// has.
template <typename T>
T& FieldOf(ReflectedObject& Object, const char16_t* Name) {
  const ReflectedField* Field = FindFieldByNameText(Object.GetClass(), Name);
  EXPECT_NE(Field, nullptr) << Narrow(String(Name));
  // Gives the caller something to refer to when the field is missing, since EXPECT_NE does not end
  // the test. There is one per T, and it keeps whatever was written to it.
  static T Missing{};
  return Field ? *static_cast<T*>(Field->ContainerToValue(&Object)) : Missing;
}

// Sources are objects: fields written by name are the ones the options
// answer, and a duplicate keeps the path, the overrides and the options map.
TEST(SequenceMediaSource, IsAReflectedMediaSource) {
  ASSERT_TRUE(ImageSequenceMediaSource::StaticClass()->IsChildOf(MediaSource::StaticClass()));
  auto* Source = ConstructObject<ImageSequenceMediaSource>(GetDefaultObjectOwner(), u"ReflectedShot");
  ASSERT_NE(Source, nullptr);
  FieldOf<int32_t>(*Source, u"FrameRateOverrideNumerator") = 25;
  FieldOf<int32_t>(*Source, u"FrameRateOverrideDenominator") = 2;
  FieldOf<String>(*Source, u"ProxyOverride") = u"quarter";
  // Written straight to the field, the path skips SetSequencePath, which would take "a" for a file
  // name and store "/shots".
  FieldOf<String>(*Source, u"SequencePath") = u"/shots/a";
  Source->SetMediaOption(InternedName(u"Extra"), int64_t(7));
  // The values were written through reflection and are read here through the options, which shows
  // that both reach the same storage.
  EXPECT_EQ(Source->GetMediaOptionInt(FrameRateOverrideNumeratorOption, 0), 25);
  EXPECT_EQ(Source->GetMediaOptionInt(FrameRateOverrideDenominatorOption, 0), 2);

  auto* Copy = CastObject<ImageSequenceMediaSource>(DuplicateObject(Source, nullptr));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Narrow(Copy->GetSequencePath()), "/shots/a");
  EXPECT_EQ(Narrow(Copy->GetMediaOptionString(ProxyOverrideOption, u"")), "quarter");
  EXPECT_EQ(Copy->GetMediaOptionInt(FrameRateOverrideDenominatorOption, 0), 2);
  EXPECT_EQ(Copy->GetMediaOptionInt(InternedName(u"Extra"), 0), 7);
  Copy->MarkForDisposal();
  Source->MarkForDisposal();
}

TEST(SequenceMediaSource, SettingsDefaultObjectHoldsTheDefaults) {
  ImageSequenceSettings& Settings = GetImageSequenceSettings();
  EXPECT_TRUE(Settings.GetFlags() & ObjectFlagClassDefault);
  EXPECT_EQ(FieldOf<int32_t>(Settings, u"WorkerCount"), 8);
  EXPECT_EQ(FieldOf<int32_t>(Settings, u"WorkerStackSize"), 128);
  EXPECT_EQ(FieldOf<float>(Settings, u"CacheBehindShare"), 25.0f);
  // The flag is stored as a byte, so it is read as uint8_t and not as bool.
  EXPECT_EQ(FieldOf<uint8_t>(Settings, u"UseGlobalCache"), 1);
  EXPECT_EQ(Narrow(FieldOf<String>(Settings, u"DefaultProxyName")), "proxy");
  EXPECT_EQ(FieldOf<uint8_t>(Settings, u"UseDefaultProxy"), 0);

  // The default rate is the first field, a struct of its two int32 terms.
  const ReflectedField* Rate = ImageSequenceSettings::StaticClass()->GetOwnFields()[0];
  EXPECT_EQ(Rate->Name, InternedName(u"DefaultFrameRate"));
  ASSERT_EQ(Rate->GetKind(), FieldKind::Struct);
  ASSERT_EQ(Rate->Struct, FrameRate::StaticStruct());
  const DynArray<ReflectedField*>& Terms = FrameRate::StaticStruct()->GetOwnFields();
  ASSERT_EQ(Terms.GetCount(), 2);
  EXPECT_EQ(Terms[0]->Name, InternedName(u"Numerator"));
  EXPECT_EQ(Terms[1]->Name, InternedName(u"Denominator"));
  EXPECT_EQ(Terms[1]->GetKind(), FieldKind::Int32);
  // The second int32 follows the first without padding.
  EXPECT_EQ(Terms[1]->Offset, 4);
  EXPECT_EQ(FieldOf<FrameRate>(Settings, u"DefaultFrameRate"), (FrameRate{24, 1}));

  // Copied field by field, as duplication and templates copy it.
  FrameRate Copy{1, 1};
  const FrameRate Given{30000, 1001};
  // The destination comes first, and both arguments point at the values themselves, not at an
  // object containing them.
  Rate->CopyValue(&Copy, &Given);
  EXPECT_EQ(Copy, Given);
  EXPECT_TRUE(Rate->ValuesEqual(&Copy, &Given));
  // Just one term changes, from 1001 to 1000, so a comparison that looked at the numerator alone
  // would be caught.
  Copy.Denominator = 1000;
  EXPECT_FALSE(Rate->ValuesEqual(&Copy, &Given));
}

// Scripts reach the sequence path and the file list by function name.
TEST(SequenceMediaSource, ScriptsSetAndReadThePathAndListFiles) {
  ScratchDirectory Scratch("sequence_media_source_script_test");
  // The temporary stream closes at the end of the statement, so each file is complete before
  // anything lists it.
  for (const char* Name : {"a.exr", "b.exr"}) std::ofstream(Scratch.Get() / Name) << "x";
  auto* Source = ConstructObject<ImageSequenceMediaSource>(GetDefaultObjectOwner(), u"ScriptedShot");
  ASSERT_NE(Source, nullptr);
  // Finds the function, lets Fill write its parameters into a block, calls it, and lets Read look
  // at the same block for results. A fatal check in here leaves this lambda and skips Read, but
  // the test itself goes on.
  auto Call = [&](const char16_t* Name, auto&& Fill, auto&& Read) {
    ReflectedFunction* Function = Source->FindFunctionIfPresent(InternedName(Name));
    ASSERT_NE(Function, nullptr) << Narrow(String(Name));
    ScriptParameterBlock Block(Function);
    Fill(Block);
    ASSERT_TRUE(Source->CallFunction(Function, Block.GetData()));
    Read(Block);
  };
  auto None = [](ScriptParameterBlock&) {};

  Call(u"SetSequencePath", [&](ScriptParameterBlock& B) {
    String* Path = B.GetParameter<String>(u"Path");
    ASSERT_NE(Path, nullptr);
    *Path = HostPath(Scratch.Get() / "a.exr");
  }, None);
  Call(u"GetSequencePath", None, [&](ScriptParameterBlock& B) {
    String* Result = B.GetParameter<String>(u"ReturnValue");
    ASSERT_NE(Result, nullptr);
    // The path was set to a.exr in this directory, and the setter dropped the file name.
    EXPECT_EQ(Narrow(*Result), Narrow(HostPath(Scratch.Get())));
  });
  Call(u"FindFiles", None, [&](ScriptParameterBlock& B) {
    auto* Files = B.GetParameter<DynArray<String>>(u"OutFiles");
    ASSERT_NE(Files, nullptr);
    std::set<std::string> Names;
    // Bare names in a set make the check independent of the directory and of the listing order.
    for (const String& File : *Files) Names.insert(std::filesystem::path(Narrow(File)).filename().string());
    EXPECT_EQ(Names, (std::set<std::string>{"a.exr", "b.exr"}));
  });
  const ReflectedFunction* Get = Source->FindFunctionIfPresent(InternedName(u"GetSequencePath"));
  ASSERT_NE(Get, nullptr);
  ASSERT_NE(Get->GetReturnField(), nullptr);
  EXPECT_EQ(Get->GetReturnField()->GetKind(), FieldKind::String);
  Source->MarkForDisposal();
}

TEST(SequenceMediaSource, PathsUnderTheStandardDirectoryAreStoredRelative) {
  // The cases append names directly to this, so it has to end with a separator; the sibling case
  // cuts that last character off.
  const std::string Standard = Narrow(GetStandardDirectory());
  const std::string Working = Narrow(GetWorkingDirectory());
  // "shots/../b/f.exr" under the standard directory loses its file name, folds to "b" and is
  // stored as "./b". A relative path belongs to the working directory instead and is stored in
  // full, as with "local/f.exr". "{Project}" stays as written when stored. A bare "f.exr" has no
  // directory: it is stored empty and resolves to the working directory.
  struct Case {
    std::string Given;     // a file inside the sequence's directory
    std::string Stored;
    std::string Resolved;
  } Cases[] = {
      {Standard + "shots/a/f001.exr", "./shots/a", Standard + "shots/a"},
      {Standard + "shots/../b/f.exr", "./b", Standard + "b"},
      {"/elsewhere/shot/f.exr", "/elsewhere/shot", "/elsewhere/shot"},
      // A sibling whose name starts like the standard directory is outside it.
      {Standard.substr(0, Standard.size() - 1) + "2/x/f.exr", Standard.substr(0, Standard.size() - 1) + "2/x",
       Standard.substr(0, Standard.size() - 1) + "2/x"},
      {"local/f.exr", Working + "local", Working + "local"},
      {"{Project}/shot/f.exr", "{Project}/shot", Working + "{Project}/shot"},
      {"f.exr", "", Working},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Given);
    ImageSequenceMediaSource Source;
    const std::u16string Wide(C.Given.begin(), C.Given.end());
    Source.SetSequencePath(String(Wide.c_str()));
    EXPECT_EQ(Narrow(Source.GetSequencePath()), C.Stored);
    EXPECT_EQ(Narrow(Source.ResolvePath()), C.Resolved);
    // The URL carries the resolved path, so a player needs no knowledge of the "./" form.
    EXPECT_EQ(Narrow(Source.GetUrl()), "img://" + C.Resolved);
  }
}

TEST(SequenceMediaSource, ValidatesAndListsTheResolvedDirectory) {
  ScratchDirectory Scratch("sequence_media_source_test");
  // Opening a file for writing does not create its directory, so "proxy" has to exist before the
  // loop.
  std::filesystem::create_directories(Scratch.Get() / "proxy");
  for (const char* Name : {"f0.exr", "f1.exr", "proxy/f0.exr"}) std::ofstream(Scratch.Get() / Name) << "x";
  ImageSequenceMediaSource Source;
  Source.SetSequencePath(HostPath(Scratch.Get() / "f0.exr"));
  EXPECT_TRUE(Source.Validate());
  DynArray<String> Files;
  Source.FindFiles(Files);
  std::set<std::string> Names;
  // Relative paths keep f0.exr and proxy/f0.exr apart; bare file names would fall together in the
  // set. The listing therefore has to reach into subdirectories.
  for (const String& File : Files) Names.insert(std::filesystem::path(Narrow(File)).lexically_relative(Scratch.Get()).string());
  EXPECT_EQ(Names, (std::set<std::string>{"f0.exr", "f1.exr", "proxy/f0.exr"}));
  // The parent directory "none" was never created, so validation has nothing to find.
  Source.SetSequencePath(HostPath(Scratch.Get() / "none" / "f.exr"));
  EXPECT_FALSE(Source.Validate());
}

}  // namespace
