// JSON reading and writing against RapidJSON's DOM reader and writer, and
// the UTF-8 <-> UTF-16 conversion against ICU's, on the three shared
// documents. Every case starts from the document's UTF-8 bytes in memory and
// ends with a tree (read) or UTF-8 bytes (write); throughput is bytes of the
// UTF-8 document per second (see README.md). After the runs a table gives
// the time ratios of ours to the baselines.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "online/base/json_reader.h"
#include "online/base/json_writer.h"
#include "platform/utf_text.h"

namespace {

const char* const Documents[] = {"canada", "citm_catalog", "twitter"};
constexpr int DocumentCount = 3;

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

struct Document {
  std::string Utf8;
  std::u16string Utf16;  // for the narrowing cases only
};

const Document& GetDocument(int Index) {
  static Document Loaded[DocumentCount];
  Document& Entry = Loaded[Index];
  if (Entry.Utf8.empty()) {
    Entry.Utf8 = ReadDocument(Documents[Index]);
    Entry.Utf16 = WidenUtf8(Entry.Utf8);
  }
  return Entry;
}

void Finish(benchmark::State& State, const Document& Doc) {
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Doc.Utf8.size()));
  State.SetLabel(Documents[State.range(0)]);
}

// ---------------------------------------------------------------------------
// Reading: UTF-8 bytes to a tree.

// The tree of Bytes (null, with the case's error set, when they do not read).
JsonValueRef ReadTree(benchmark::State& State, std::string_view Bytes) {
  JsonReader Reader{Bytes};
  JsonValueRef Root;
  if (!ReadJsonValue(Reader, Root)) State.SkipWithError("read failed");
  benchmark::DoNotOptimize(Root.Get());
  return Root;
}

void OursRead(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) ReadTree(State, Doc.Utf8);
  Finish(State, Doc);
}

template <unsigned ParseFlags>
void RapidJsonRead(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    rapidjson::Document Parsed;
    Parsed.Parse<ParseFlags>(Doc.Utf8.data(), Doc.Utf8.size());
    if (Parsed.HasParseError()) State.SkipWithError("read failed");
    benchmark::DoNotOptimize(&Parsed);
  }
  Finish(State, Doc);
}

void RapidJsonReadDefault(benchmark::State& State) { RapidJsonRead<rapidjson::kParseDefaultFlags>(State); }
void RapidJsonReadFullPrecision(benchmark::State& State) { RapidJsonRead<rapidjson::kParseFullPrecisionFlag>(State); }

// The reader alone, without building a tree (for finding where time goes).
void OursScanOnly(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    JsonReader Reader{std::string_view(Doc.Utf8)};
    JsonNotation Notation;
    int64_t Steps = 0;
    while (Reader.ReadNext(Notation)) ++Steps;
    benchmark::DoNotOptimize(Steps);
  }
  Finish(State, Doc);
}

// The two halves of OursRead timed apart: building the tree (its release
// left out of the time) and releasing a tree built outside the time.
void OursBuildOnly(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    JsonValueRef Root = ReadTree(State, Doc.Utf8);
    State.PauseTiming();
    Root.Reset();
    State.ResumeTiming();
  }
  Finish(State, Doc);
}

void OursReleaseOnly(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    State.PauseTiming();
    JsonValueRef Root = ReadTree(State, Doc.Utf8);
    State.ResumeTiming();
    Root.Reset();
    benchmark::ClobberMemory();
  }
  Finish(State, Doc);
}

// ---------------------------------------------------------------------------
// Reading at 1, 4 and 16 times a document's size: an array holding the
// document that many times. The cost should grow with the bytes alone; the
// table at the end gives each side's exponent (time ~ bytes^k).

const std::string& GetScaledDocument(int Index, int Times) {
  static std::map<std::pair<int, int>, std::string> Made;
  std::string& Bytes = Made[{Index, Times}];
  if (Bytes.empty()) {
    const std::string& One = GetDocument(Index).Utf8;
    Bytes.reserve(One.size() * size_t(Times) + size_t(Times) + 2);
    Bytes += '[';
    for (int Copy = 0; Copy < Times; ++Copy) {
      if (Copy > 0) Bytes += ',';
      Bytes += One;
    }
    Bytes += ']';
  }
  return Bytes;
}

void FinishScaled(benchmark::State& State, const std::string& Bytes) {
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
  State.SetLabel(std::string(Documents[State.range(0)]) + " x" + std::to_string(State.range(1)));
}

void OursReadScaled(benchmark::State& State) {
  const std::string& Bytes = GetScaledDocument(int(State.range(0)), int(State.range(1)));
  for (auto _ : State) ReadTree(State, Bytes);
  FinishScaled(State, Bytes);
}

void RapidJsonReadScaled(benchmark::State& State) {
  const std::string& Bytes = GetScaledDocument(int(State.range(0)), int(State.range(1)));
  for (auto _ : State) {
    rapidjson::Document Parsed;
    Parsed.Parse<rapidjson::kParseFullPrecisionFlag>(Bytes.data(), Bytes.size());
    if (Parsed.HasParseError()) State.SkipWithError("read failed");
    benchmark::DoNotOptimize(&Parsed);
  }
  FinishScaled(State, Bytes);
}

// ---------------------------------------------------------------------------
// Writing: a tree to compact UTF-8 bytes.

void OursWrite(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  const JsonValueRef Root = ReadTree(State, Doc.Utf8);
  if (!Root) return;
  for (auto _ : State) {
    std::string Bytes = JsonValueToUtf8(*Root, JsonLayout::Compact);
    benchmark::DoNotOptimize(Bytes.data());
  }
  Finish(State, Doc);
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
  Finish(State, Doc);
}

// ---------------------------------------------------------------------------
// Conversion, into output room sized once outside the loop for both sides.

void OursWiden(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  std::vector<char16_t> Out(MaxUtf16UnitsForUtf8(Doc.Utf8.size()));
  for (auto _ : State) {
    benchmark::DoNotOptimize(WidenUtf8Into(Doc.Utf8.data(), Doc.Utf8.size(), Out.data()));
    benchmark::ClobberMemory();
  }
  Finish(State, Doc);
}

// The conversion one code point at a time, as it was before the vector form.
void OursWidenByCodePoints(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  for (auto _ : State) {
    std::u16string Out = utf_text_detail::WidenUtf8ByCodePoints(Doc.Utf8);
    benchmark::DoNotOptimize(Out.data());
  }
  Finish(State, Doc);
}

void IcuWiden(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  std::vector<UChar> Out(Doc.Utf8.size());
  for (auto _ : State) {
    UErrorCode Status = U_ZERO_ERROR;
    int32_t Length = 0;
    u_strFromUTF8(Out.data(), int32_t(Out.size()), &Length, Doc.Utf8.data(), int32_t(Doc.Utf8.size()), &Status);
    if (U_FAILURE(Status)) State.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(Length);
    benchmark::ClobberMemory();
  }
  Finish(State, Doc);
}

void OursNarrow(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  std::vector<char> Out(MaxUtf8BytesForUtf16(Doc.Utf16.size()));
  for (auto _ : State) {
    benchmark::DoNotOptimize(NarrowToUtf8Into(Doc.Utf16.data(), Doc.Utf16.size(), Out.data()));
    benchmark::ClobberMemory();
  }
  Finish(State, Doc);
}

void IcuNarrow(benchmark::State& State) {
  const Document& Doc = GetDocument(int(State.range(0)));
  std::vector<char> Out(MaxUtf8BytesForUtf16(Doc.Utf16.size()));
  for (auto _ : State) {
    UErrorCode Status = U_ZERO_ERROR;
    int32_t Length = 0;
    u_strToUTF8(Out.data(), int32_t(Out.size()), &Length, Doc.Utf16.data(), int32_t(Doc.Utf16.size()), &Status);
    if (U_FAILURE(Status)) State.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(Length);
    benchmark::ClobberMemory();
  }
  Finish(State, Doc);
}

#define JSON_CASE(Function) BENCHMARK(Function)->DenseRange(0, DocumentCount - 1)->Unit(benchmark::kMillisecond)
JSON_CASE(OursRead);
JSON_CASE(RapidJsonReadDefault);
JSON_CASE(RapidJsonReadFullPrecision);
JSON_CASE(OursWrite);
JSON_CASE(RapidJsonWrite);
JSON_CASE(OursWiden);
JSON_CASE(IcuWiden);
JSON_CASE(OursNarrow);
JSON_CASE(IcuNarrow);
JSON_CASE(OursWidenByCodePoints);
JSON_CASE(OursScanOnly);
JSON_CASE(OursBuildOnly);
JSON_CASE(OursReleaseOnly);
#define JSON_SCALED_CASE(Function) \
  BENCHMARK(Function)->ArgsProduct({{0, 1, 2}, {1, 4, 16}})->Unit(benchmark::kMillisecond)
JSON_SCALED_CASE(OursReadScaled);
JSON_SCALED_CASE(RapidJsonReadScaled);

// ---------------------------------------------------------------------------
// The ratio table: the console report as usual, and each case's time kept
// (the median when the runs are repeated) for the table printed at the end.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& Each : Runs) {
      if (Each.error_occurred) continue;
      const bool Aggregate = Each.run_type == Run::RT_Aggregate;
      if (Aggregate && Each.aggregate_name != "median") continue;
      std::string Name = Each.benchmark_name();
      if (Aggregate) Name = Name.substr(0, Name.rfind('_'));
      // Single runs are overwritten by their median when there is one.
      if (Aggregate || !Medians.count(Name)) CaseTimes[Name] = Each.GetAdjustedRealTime();
      if (Aggregate) Medians[Name] = true;
    }
  }

  void PrintTable() const {
    struct Column {
      const char* Title;
      const char* Ours;
      const char* Baseline;
    };
    const Column Columns[] = {
        {"read/RJ default", "OursRead", "RapidJsonReadDefault"},
        {"read/RJ full-prec", "OursRead", "RapidJsonReadFullPrecision"},
        {"write/RJ Writer", "OursWrite", "RapidJsonWrite"},
        {"widen/ICU", "OursWiden", "IcuWiden"},
        {"narrow/ICU", "OursNarrow", "IcuNarrow"},
    };
    std::printf("\nTime ratios, ours / baseline (below 1: ours is faster)\n%-14s", "document");
    for (const Column& Each : Columns) std::printf(" %18s", Each.Title);
    std::printf("\n");
    for (int Index = 0; Index < DocumentCount; ++Index) {
      std::printf("%-14s", Documents[Index]);
      for (const Column& Each : Columns) {
        const auto Ours = CaseTimes.find(std::string(Each.Ours) + "/" + std::to_string(Index));
        const auto Baseline = CaseTimes.find(std::string(Each.Baseline) + "/" + std::to_string(Index));
        if (Ours == CaseTimes.end() || Baseline == CaseTimes.end() || Baseline->second <= 0) {
          std::printf(" %18s", "-");
        } else {
          std::printf(" %18.2f", Ours->second / Baseline->second);
        }
      }
      std::printf("\n");
    }
    PrintScaling();
  }

  // Reading at 1, 4 and 16 times each document: ours / RapidJSON with full
  // precision at each size, and each side's exponent k of time ~ bytes^k
  // between 1 and 16 times (1: linear).
  void PrintScaling() const {
    const int Times[] = {1, 4, 16};
    const auto Find = [&](const char* Case, int Index, int Scale) {
      const auto Found = CaseTimes.find(std::string(Case) + "/" + std::to_string(Index) + "/" + std::to_string(Scale));
      return Found == CaseTimes.end() ? 0.0 : Found->second;
    };
    std::printf("\nReading at 1, 4, 16 times the size: ours / RJ full-prec, and time ~ bytes^k\n%-14s", "document");
    for (int Scale : Times) std::printf(" %10s%-3d", "x", Scale);
    std::printf(" %10s %10s\n", "k ours", "k RJ");
    for (int Index = 0; Index < DocumentCount; ++Index) {
      std::printf("%-14s", Documents[Index]);
      for (int Scale : Times) {
        const double Ours = Find("OursReadScaled", Index, Scale);
        const double Baseline = Find("RapidJsonReadScaled", Index, Scale);
        if (Ours > 0 && Baseline > 0) {
          std::printf(" %13.2f", Ours / Baseline);
        } else {
          std::printf(" %13s", "-");
        }
      }
      for (const char* Case : {"OursReadScaled", "RapidJsonReadScaled"}) {
        const double Small = Find(Case, Index, 1);
        const double Large = Find(Case, Index, 16);
        if (Small > 0 && Large > 0) {
          std::printf(" %10.2f", std::log(Large / Small) / std::log(16.0));
        } else {
          std::printf(" %10s", "-");
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> CaseTimes;
  std::map<std::string, bool> Medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
