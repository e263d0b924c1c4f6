// JSON reading and writing against RapidJSON's DOM reader and writer on the
// three shared documents. Throughput is bytes of the UTF-8 document per
// second in every case (see README.md).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf_text.h"
#include "online/base/json_reader.h"
#include "online/base/json_writer.h"

namespace {

const char* const Documents[] = {"canada", "citm_catalog", "twitter"};

std::string ReadDocument(const std::string& Name) {
  std::vector<std::string> Folders;
  if (const char* Folder = std::getenv("JSON_BENCH_DATA")) Folders.push_back(Folder);
  Folders.push_back(JSON_BENCH_DATA_DIR);
  Folders.push_back("/work/shared/data/json");
  for (const std::string& Folder : Folders) {
    std::ifstream File(Folder + "/" + Name + ".json", std::ios::binary);
    if (!File) continue;
    std::ostringstream Bytes;
    Bytes << File.rdbuf();
    return Bytes.str();
  }
  std::fprintf(stderr, "json_bench: %s.json not found\n", Name.c_str());
  std::exit(1);
}

String ToUtf16(const std::string& Utf8) {
  const std::u16string Wide = WidenUtf8(Utf8);
  return String(Wide.c_str(), int32_t(Wide.size()));
}

struct Document {
  std::string Utf8;
  String Utf16;
};

const Document& GetDocument(int Index) {
  static Document Loaded[3];
  Document& Entry = Loaded[Index];
  if (Entry.Utf8.empty()) {
    Entry.Utf8 = ReadDocument(Documents[Index]);
    Entry.Utf16 = ToUtf16(Entry.Utf8);
  }
  return Entry;
}

void OursRead(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    JsonReader Reader(Doc.Utf16.GetText(), Doc.Utf16.GetLength());
    JsonValueRef Root;
    if (!ReadJsonValue(Reader, Root)) State.SkipWithError("read failed");
    benchmark::DoNotOptimize(Root.Get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

void RapidJsonRead(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    rapidjson::Document Parsed;
    Parsed.Parse(Doc.Utf8.data(), Doc.Utf8.size());
    if (Parsed.HasParseError()) State.SkipWithError("read failed");
    benchmark::DoNotOptimize(&Parsed);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

void OursWrite(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  JsonReader Reader(Doc.Utf16.GetText(), Doc.Utf16.GetLength());
  JsonValueRef Root;
  if (!ReadJsonValue(Reader, Root)) {
    State.SkipWithError("read failed");
    return;
  }
  for (auto _ : State) {
    String Text = JsonValueToText(*Root, JsonLayout::Compact);
    benchmark::DoNotOptimize(Text.GetText());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

void RapidJsonWrite(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  rapidjson::Document Parsed;
  Parsed.Parse(Doc.Utf8.data(), Doc.Utf8.size());
  for (auto _ : State) {
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
    Parsed.Accept(Writer);
    benchmark::DoNotOptimize(Buffer.GetString());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

// The reader alone, without building a tree (for finding where time goes).
void OursScanOnly(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    JsonReader Reader(Doc.Utf16.GetText(), Doc.Utf16.GetLength());
    JsonNotation Notation;
    int64_t Steps = 0;
    while (Reader.ReadNext(Notation)) ++Steps;
    benchmark::DoNotOptimize(Steps);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

BENCHMARK(OursRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(OursScanOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
