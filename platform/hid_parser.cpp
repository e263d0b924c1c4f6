/*
 * Compiles a HID report descriptor into a flat block, a header followed by field records, and
 * answers button and value queries on raw input reports from that block. DescriptorWalk reads the
 * descriptor in one pass, carrying item state forward, counting bit positions per report id and
 * emitting records for the one top-level collection asked for. BuildHidPreparsedData runs it and
 * copies the result out; the HidP_ calls check the block through HeaderOf, then use its header and
 * records. The functions are also entered in the dynamic library table during static
 * initialisation, so callers can find them by name.
 */
#include "platform/hid_parser.h"

#include <cstring>

#include "platform/dynamic_libraries.h"

namespace {

// State that stays in force across main items until another global item changes it; push and pop
// save and restore it whole.
struct HidGlobals {
  uint16_t UsagePage = 0;
  int32_t LogicalMin = 0;
  int32_t LogicalMax = 0;
  uint32_t ReportSize = 0;
  uint32_t ReportCount = 0;
  uint8_t ReportId = 0;
};

// State that describes just the next main item. Only the first UsageCount entries of Usages are
// meaningful.
struct HidLocals {
  uint32_t Usages[HidMaxFields];
  int32_t UsageCount = 0;
  uint32_t UsageMin = 0;
  uint32_t UsageMax = 0;
  // These tell a range that begins or ends at zero from one that was not given.
  bool HasMin = false;
  bool HasMax = false;
};

// Little-endian: bytes 34 12 give 0x1234, and an item without data gives 0.
uint32_t ItemUnsigned(const uint8_t* Data, int32_t Size) {
  uint32_t Value = 0;
  for (int32_t i = 0; i < Size; ++i) Value |= uint32_t(Data[i]) << (8 * i);
  return Value;
}

// Sign-extends from the item's own width: the single byte 0x81 means -127, the two bytes 81 00
// mean 129.
int32_t ItemSigned(const uint8_t* Data, int32_t Size) {
  const uint32_t Value = ItemUnsigned(Data, Size);
  if (Size == 1) return int8_t(Value);
  if (Size == 2) return int16_t(Value);
  return int32_t(Value);
}

// One pass over the descriptor. With Out null it only counts top-level
// collections; otherwise it fills the fields of collection Wanted.
struct DescriptorWalk {
  const uint8_t* Descriptor;
  int32_t Length;
  // Zero-based index of the top-level collection to compile.
  int32_t Wanted;
  // Set together with Fields, which needs room for HidMaxFields records.
  HidPreparsedHeader* Header = nullptr;
  HidPreparsedField* Fields = nullptr;
  int32_t TopLevelCount = 0;
  uint32_t NextBit[256] = {};  // per report id, past the id byte

  // False rejects the whole descriptor, for instance for a truncated item or unbalanced
  // collections. The header may then be partly filled, so the result must be dropped.
  bool Run() {
    HidGlobals Globals;
    HidGlobals Stack[4];
    int32_t StackDepth = 0;
    HidLocals Locals;
    int32_t Depth = 0;
    bool Inside = false;  // inside the wanted top-level collection
    bool AnyReportId = false;
    int32_t Position = 0;
    while (Position < Length) {
      const uint8_t Prefix = Descriptor[Position++];
      if (Prefix == 0xFE) {  // long item: size byte, tag byte, data
        if (Position + 2 > Length) return false;
        const int32_t Size = Descriptor[Position];
        Position += 2 + Size;
        if (Position > Length) return false;
        continue;
      }
      // Two bits hold the size, and code 3 stands for four bytes.
      const int32_t Size = (Prefix & 3) == 3 ? 4 : (Prefix & 3);
      if (Position + Size > Length) return false;
      const uint8_t* Data = Descriptor + Position;
      Position += Size;
      // Prefix 0x75 splits into size 1, type 1 and tag 7: a global item that sets ReportSize from
      // one byte.
      const int32_t Type = (Prefix >> 2) & 3;
      const int32_t Tag = Prefix >> 4;
      if (Type == 1) {  // global
        switch (Tag) {
          case 0: Globals.UsagePage = uint16_t(ItemUnsigned(Data, Size)); break;
          case 1: Globals.LogicalMin = ItemSigned(Data, Size); break;
          case 2: Globals.LogicalMax = ItemSigned(Data, Size); break;
          case 7: Globals.ReportSize = ItemUnsigned(Data, Size); break;
          case 8:
            Globals.ReportId = uint8_t(ItemUnsigned(Data, Size));
            // Records carry id 0 when no id was declared, so 0 cannot be declared itself.
            if (Globals.ReportId == 0) return false;
            AnyReportId = true;
            break;
          case 9: Globals.ReportCount = ItemUnsigned(Data, Size); break;
          case 10:
            if (StackDepth == 4) return false;
            Stack[StackDepth++] = Globals;
            break;
          case 11:
            if (StackDepth == 0) return false;
            Globals = Stack[--StackDepth];
            break;
          default: break;
        }
      } else if (Type == 2) {  // local
        uint32_t Value = ItemUnsigned(Data, Size);
        // A short usage takes the page in force at this point: page 1 and usage 0x30 become
        // 0x00010030. A four-byte item brings its own page.
        if (Size < 4) Value |= uint32_t(Globals.UsagePage) << 16;
        if (Tag == 0) {
          if (Locals.UsageCount == HidMaxFields) return false;
          Locals.Usages[Locals.UsageCount++] = Value;
        } else if (Tag == 1) {
          Locals.UsageMin = Value;
          Locals.HasMin = true;
        } else if (Tag == 2) {
          Locals.UsageMax = Value;
          Locals.HasMax = true;
        }
      } else if (Type == 0) {  // main
        if (Tag == 10) {  // collection
          if (Depth == HidMaxCollectionDepth) return false;
          if (Depth == 0) {
            // TopLevelCount is still the index of the collection being opened. Without a header
            // Inside stays false, which keeps AddFields away from the null pointers.
            if (Header && TopLevelCount == Wanted) {
              Inside = true;
              const uint32_t Usage = Locals.UsageCount ? Locals.Usages[0] : 0;
              Header->UsagePage = uint16_t(Usage >> 16);
              Header->Usage = uint16_t(Usage);
            }
            ++TopLevelCount;
          }
          ++Depth;
        } else if (Tag == 12) {  // end collection
          if (Depth == 0) return false;
          if (--Depth == 0) Inside = false;
        } else if (Tag == 8 && Depth > 0) {  // input
          // Bounds the product at 32 * 65535 = 2097120, so it cannot wrap.
          if (Globals.ReportSize > 32 || Globals.ReportCount > 0xFFFF) return false;
          const uint32_t Bits = Globals.ReportSize * Globals.ReportCount;
          // Each report id names a separate report with its own bit layout.
          uint32_t& Next = NextBit[Globals.ReportId];
          if (Next + Bits > uint32_t(HidMaxReportBits)) return false;
          const uint32_t Flags = ItemUnsigned(Data, Size);
          // Bit 0 of the flags marks constant padding, which gets no record.
          if (Inside && !(Flags & 1) && Bits > 0) {
            if (!AddFields(Globals, Locals, Flags, Next)) return false;
          }
          // Padding and other collections' fields advance the position too; otherwise later
          // records under the same id would point at the wrong bits.
          Next += Bits;
        } else if (Tag == 8 || Tag == 9 || Tag == 11) {
          if (Depth == 0) return false;  // data items belong in a collection
        }
        // Collections also use up the locals, so a collection's usage does not carry into its
        // first field.
        Locals = HidLocals();
      }
    }
    if (Depth != 0) return false;
    if (Header) {
      Header->UsesReportIds = AnyReportId ? 1 : 0;
      uint32_t MostBits = 0;
      for (uint32_t Bits : NextBit) MostBits = Bits > MostBits ? Bits : MostBits;
      // Sized for the longest report: 20 data bits need 3 bytes, and the leading id byte makes 4,
      // whether or not ids were declared.
      Header->InputReportByteLength = uint16_t(1 + (MostBits + 7) / 8);
    }
    return true;
  }

  bool AddField(const HidGlobals& Globals, HidFieldKind Kind, uint32_t UsageMin, uint32_t UsageMax,
                uint32_t FirstBit, uint32_t Count) {
    if (Header->FieldCount == HidMaxFields) return false;
    HidPreparsedField& Field = Fields[Header->FieldCount++];
    Field = HidPreparsedField();
    // The upper half of a usage is its page; the global page applies only when that half is zero.
    Field.UsagePage = uint16_t(UsageMin >> 16 ? UsageMin >> 16 : Globals.UsagePage);
    Field.UsageMin = uint16_t(UsageMin);
    Field.UsageMax = uint16_t(UsageMax);
    Field.ReportId = Globals.ReportId;
    Field.Kind = Kind;
    Field.FirstBit = uint16_t(FirstBit);
    Field.BitSize = uint16_t(Globals.ReportSize);
    Field.Count = uint16_t(Count);
    Field.LogicalMin = Globals.LogicalMin;
    Field.LogicalMax = Globals.LogicalMax;
    // The caps calls test the caller's room against these counts before writing.
    if (Kind == HidFieldKind::Value) ++Header->ValueCapCount;
    else ++Header->ButtonCapCount;
    return true;
  }

  bool AddFields(const HidGlobals& Globals, const HidLocals& Locals, uint32_t Flags, uint32_t FirstBit) {
    // Bit 1 of the flags separates variables, with one field per usage, from arrays, whose fields
    // hold an index into the usages.
    const bool Variable = (Flags & 2) != 0;
    const bool Ranged = Locals.HasMin && Locals.HasMax;
    if (Ranged && Locals.UsageMax < Locals.UsageMin) return false;
    if (!Variable || Globals.ReportSize == 1) {
      const HidFieldKind Kind = Variable ? HidFieldKind::ButtonBits : HidFieldKind::ButtonArray;
      uint32_t Min = Ranged ? Locals.UsageMin : (Locals.UsageCount ? Locals.Usages[0] : 0);
      uint32_t Max = Ranged ? Locals.UsageMax : (Locals.UsageCount ? Locals.Usages[Locals.UsageCount - 1] : 0);
      if (Max < Min) Max = Min;
      return AddField(Globals, Kind, Min, Max, FirstBit, Globals.ReportCount);
    }
    // One value record per reported value, each with its own usage (the
    // last usage repeats when the list is shorter than the count).
    for (uint32_t i = 0; i < Globals.ReportCount; ++i) {
      uint32_t Usage = 0;
      if (Ranged) {
        // A range of 0x30 to 0x31 with a count of 3 gives usages 0x30, 0x31 and 0x31.
        Usage = Locals.UsageMin + i > Locals.UsageMax ? Locals.UsageMax : Locals.UsageMin + i;
      } else if (Locals.UsageCount) {
        Usage = Locals.Usages[i < uint32_t(Locals.UsageCount) ? i : uint32_t(Locals.UsageCount - 1)];
      }
      // Three 8-bit values starting at bit 0 get records at bits 0, 8 and 16.
      if (!AddField(Globals, HidFieldKind::Value, Usage, Usage, FirstBit + i * Globals.ReportSize, 1)) return false;
    }
    return true;
  }
};

// Null, a wrong magic or too many fields gives null. The block's size is not known here, so the
// caller must pass a complete block.
const HidPreparsedHeader* HeaderOf(const void* Preparsed) {
  if (!Preparsed) return nullptr;
  const auto* Header = static_cast<const HidPreparsedHeader*>(Preparsed);
  if (Header->Magic != HidPreparsedMagic || Header->FieldCount > HidMaxFields) return nullptr;
  return Header;
}

// The records start right behind the header, where BuildHidPreparsedData puts them.
const HidPreparsedField* FieldsOf(const HidPreparsedHeader* Header) {
  return reinterpret_cast<const HidPreparsedField*>(Header + 1);
}

// Bits [FirstBit, FirstBit + BitSize) of the report's data (after the id
// byte), little-endian; false when they lie beyond the report.
bool ReadBits(const uint8_t* Report, uint32_t ReportLength, uint32_t FirstBit, uint32_t BitSize, uint32_t& Out) {
  // The length test comes first because ReportLength - 1 would wrap at zero.
  if (ReportLength < 1 || BitSize > 32 || FirstBit + BitSize > (ReportLength - 1) * 8) return false;
  uint64_t Value = 0;
  for (uint32_t i = 0; i < BitSize; ++i) {
    const uint32_t Bit = FirstBit + i;
    // FirstBit 12 with BitSize 4 reads the upper half of Report[2]: 1 + 12 / 8 = 2, and 12 % 8 =
    // 4.
    Value |= uint64_t((Report[1 + Bit / 8] >> (Bit % 8)) & 1) << i;
  }
  Out = uint32_t(Value);
  return true;
}

// The addresses are untyped, so a caller must cast each one back to the function's exact
// signature.
const DynamicLibraryEntry HidEntries[] = {
    {"HidP_GetCaps", reinterpret_cast<void*>(&HidP_GetCaps)},
    {"HidP_GetButtonCaps", reinterpret_cast<void*>(&HidP_GetButtonCaps)},
    {"HidP_GetValueCaps", reinterpret_cast<void*>(&HidP_GetValueCaps)},
    {"HidP_GetUsages", reinterpret_cast<void*>(&HidP_GetUsages)},
    {"HidP_GetUsageValue", reinterpret_cast<void*>(&HidP_GetUsageValue)},
    {"HidP_BuildPreparsedData", reinterpret_cast<void*>(&BuildHidPreparsedData)},
    {"HidP_CountTopLevelCollections", reinterpret_cast<void*>(&CountHidTopLevelCollections)},
    {"HidP_RegisterLibrary", reinterpret_cast<void*>(&RegisterHidParserLibrary)},
};

// Must stay below HidEntries: within one source file, dynamic initialisation follows the order of
// definition.
const bool HidLibraryRegistered = (RegisterHidParserLibrary(), true);

}  // namespace

// A repeated call replaces the entries and leaves handles and counts as they were.
void RegisterHidParserLibrary() {
  RegisterDynamicLibrary(HidParserLibraryName, HidEntries, int32_t(sizeof(HidEntries) / sizeof(HidEntries[0])));
}

// Returns -1 for a descriptor that is rejected, and 0 for a well-formed one without collections.
int32_t CountHidTopLevelCollections(const uint8_t* Descriptor, int32_t Length) {
  (void)HidLibraryRegistered;
  if (!Descriptor || Length <= 0 || Length > HidMaxDescriptorBytes) return -1;
  // AddFields does not run in this pass, so trouble in the fields themselves shows only in the
  // trial builds below.
  DescriptorWalk Walk{Descriptor, Length, -1};
  if (!Walk.Run()) return -1;
  // Counted only when every collection compiles.
  uint8_t Scratch[HidMaxPreparsedBytes];
  for (int32_t c = 0; c < Walk.TopLevelCount; ++c) {
    if (BuildHidPreparsedData(Descriptor, Length, c, Scratch) == 0) return -1;
  }
  return Walk.TopLevelCount;
}

// Returns the bytes written, or 0 with Out untouched. Out needs room for the header and up to
// HidMaxFields records.
int32_t BuildHidPreparsedData(const uint8_t* Descriptor, int32_t Length, int32_t Collection, uint8_t* Out) {
  if (!Descriptor || !Out || Length <= 0 || Length > HidMaxDescriptorBytes || Collection < 0) return 0;
  HidPreparsedHeader Header{};
  HidPreparsedField Fields[HidMaxFields];
  DescriptorWalk Walk{Descriptor, Length, Collection};
  Walk.Header = &Header;
  Walk.Fields = Fields;
  // A walk also succeeds when Collection lies past the last one, hence the second test.
  if (!Walk.Run() || Collection >= Walk.TopLevelCount) return 0;
  Header.Magic = HidPreparsedMagic;
  const size_t FieldBytes = Header.FieldCount * sizeof(HidPreparsedField);
  std::memcpy(Out, &Header, sizeof(Header));
  std::memcpy(Out + sizeof(Header), Fields, FieldBytes);
  return int32_t(sizeof(Header) + FieldBytes);
}

uint32_t HidP_GetCaps(const void* Preparsed, HidCaps* Caps) {
  const HidPreparsedHeader* Header = HeaderOf(Preparsed);
  if (!Header || !Caps) return HidStatusInvalidPreparsedData;
  *Caps = HidCaps{Header->Usage, Header->UsagePage, Header->InputReportByteLength, Header->ButtonCapCount,
                  Header->ValueCapCount};
  return HidStatusSuccess;
}

// Length holds the capacity of Caps on entry and the number written on success. Too little room
// fails before anything is written.
uint32_t HidP_GetButtonCaps(int32_t ReportType, HidButtonCaps* Caps, uint16_t* Length, const void* Preparsed) {
  const HidPreparsedHeader* Header = HeaderOf(Preparsed);
  if (!Header || !Length) return HidStatusInvalidPreparsedData;
  if (ReportType != HidInputReport) return HidStatusInvalidReportType;
  if (*Length < Header->ButtonCapCount) return HidStatusBufferTooSmall;
  uint16_t Written = 0;
  const HidPreparsedField* Fields = FieldsOf(Header);
  for (int32_t i = 0; i < Header->FieldCount; ++i) {
    const HidPreparsedField& F = Fields[i];
    if (F.Kind == HidFieldKind::Value) continue;
    Caps[Written++] = HidButtonCaps{F.UsagePage, F.ReportId, 1, 0, {F.UsageMin, F.UsageMax}};
  }
  *Length = Written;
  return HidStatusSuccess;
}

// Length works as in HidP_GetButtonCaps.
uint32_t HidP_GetValueCaps(int32_t ReportType, HidValueCaps* Caps, uint16_t* Length, const void* Preparsed) {
  const HidPreparsedHeader* Header = HeaderOf(Preparsed);
  if (!Header || !Length) return HidStatusInvalidPreparsedData;
  if (ReportType != HidInputReport) return HidStatusInvalidReportType;
  if (*Length < Header->ValueCapCount) return HidStatusBufferTooSmall;
  uint16_t Written = 0;
  const HidPreparsedField* Fields = FieldsOf(Header);
  for (int32_t i = 0; i < Header->FieldCount; ++i) {
    const HidPreparsedField& F = Fields[i];
    if (F.Kind != HidFieldKind::Value) continue;
    Caps[Written++] = HidValueCaps{F.UsagePage, F.ReportId, F.BitSize, F.Count, F.LogicalMin, F.LogicalMax,
                                   {F.UsageMin, F.UsageMax}};
  }
  *Length = Written;
  return HidStatusSuccess;
}

// Lists the buttons on one usage page that are down in Report. UsageLength is the capacity on
// entry and the count on success; a failure leaves it unchanged, though UsageList may already hold
// some usages.
uint32_t HidP_GetUsages(int32_t ReportType, uint16_t UsagePage, uint16_t LinkCollection, uint16_t* UsageList,
                        uint32_t* UsageLength, const void* Preparsed, const uint8_t* Report, uint32_t ReportLength) {
  (void)LinkCollection;
  const HidPreparsedHeader* Header = HeaderOf(Preparsed);
  if (!Header || !UsageLength) return HidStatusInvalidPreparsedData;
  if (ReportType != HidInputReport) return HidStatusInvalidReportType;
  if (!Report || ReportLength < 1) return HidStatusInvalidReportLength;
  const uint32_t Capacity = *UsageLength;
  uint32_t Found = 0;
  bool PageSeen = false;
  bool IdSeen = false;
  const HidPreparsedField* Fields = FieldsOf(Header);
  for (int32_t i = 0; i < Header->FieldCount; ++i) {
    const HidPreparsedField& F = Fields[i];
    if (F.Kind == HidFieldKind::Value || F.UsagePage != UsagePage) continue;
    // The two flags tell a page without buttons here from one whose buttons belong to other report
    // ids.
    PageSeen = true;
    // Without declared ids the records carry id 0, so the report must still begin with a zero
    // byte.
    if (F.ReportId != Report[0]) continue;
    IdSeen = true;
    for (uint32_t k = 0; k < F.Count; ++k) {
      uint32_t Bits = 0;
      if (!ReadBits(Report, ReportLength, F.FirstBit + k * F.BitSize, F.BitSize, Bits)) {
        return HidStatusInvalidReportLength;
      }
      uint32_t Usage = 0;
      if (F.Kind == HidFieldKind::ButtonBits) {
        if (!Bits) continue;
        // With UsageMin 1, a set bit at k = 2 reports usage 3.
        Usage = F.UsageMin + k;
        if (Usage > F.UsageMax) continue;
      } else {
        const int64_t Index = int64_t(Bits) - F.LogicalMin;
        // A slot holds an index: with LogicalMin 1 and UsageMin 4, the value 3 gives 4 + (3 - 1) =
        // 6. Zero counts as an empty slot even where the logical range includes it.
        if (int64_t(Bits) < F.LogicalMin || int64_t(Bits) > F.LogicalMax || Bits == 0) continue;
        Usage = F.UsageMin + uint32_t(Index);
        if (Usage > F.UsageMax) continue;
      }
      if (Found == Capacity) return HidStatusBufferTooSmall;
      UsageList[Found++] = uint16_t(Usage);
    }
  }
  if (!PageSeen) return HidStatusUsageNotFound;
  if (!IdSeen) return HidStatusIncompatibleReportId;
  *UsageLength = Found;
  return HidStatusSuccess;
}

// The value comes back as raw unsigned bits: an 8-bit field holding -1 yields 255. A caller that
// needs the sign can take BitSize and LogicalMin from HidP_GetValueCaps.
uint32_t HidP_GetUsageValue(int32_t ReportType, uint16_t UsagePage, uint16_t LinkCollection, uint16_t Usage,
                            uint32_t* UsageValue, const void* Preparsed, const uint8_t* Report,
                            uint32_t ReportLength) {
  (void)LinkCollection;
  const HidPreparsedHeader* Header = HeaderOf(Preparsed);
  if (!Header || !UsageValue) return HidStatusInvalidPreparsedData;
  if (ReportType != HidInputReport) return HidStatusInvalidReportType;
  if (!Report || ReportLength < 1) return HidStatusInvalidReportLength;
  bool Seen = false;
  const HidPreparsedField* Fields = FieldsOf(Header);
  for (int32_t i = 0; i < Header->FieldCount; ++i) {
    const HidPreparsedField& F = Fields[i];
    // Value records cover a single usage, so comparing UsageMin is enough.
    if (F.Kind != HidFieldKind::Value || F.UsagePage != UsagePage || F.UsageMin != Usage) continue;
    Seen = true;
    // The same usage may also occur in another report, so the search goes on.
    if (F.ReportId != Report[0]) continue;
    return ReadBits(Report, ReportLength, F.FirstBit, F.BitSize, *UsageValue) ? HidStatusSuccess
                                                                              : HidStatusInvalidReportLength;
  }
  return Seen ? HidStatusIncompatibleReportId : HidStatusUsageNotFound;
}
