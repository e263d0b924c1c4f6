#pragma once
// Helpers of the JSON tests: UTF-8 to String, and a short text form of a
// tree that golden tables compare against.
#include <string>

#include "platform/utf_text.h"
#include "core/containers/string.h"
#include "online/base/json_reader.h"
#include "online/base/json_value.h"

inline String Utf16(const std::string& Utf8Text) {
  const std::u16string Wide = WidenUtf8(Utf8Text);
  return String(Wide.c_str(), int32_t(Wide.size()));
}

inline std::string Utf8(const String& Text) {
  return NarrowToUtf8(std::u16string_view(Text.GetText(), size_t(Text.GetLength())));
}

// A tree as compact text with members sorted by name is not what the writer
// does; this form keeps slot order and marks each kind:
// n (null), s:"text", d:number, t/f, [..], {name=..}.
inline void DescribeValue(const JsonValue* Value, std::string& Out) {
  if (!Value) {
    Out += "<none>";
    return;
  }
  switch (Value->GetType()) {
    case JsonValueType::None: Out += "<type0>"; break;
    case JsonValueType::Null: Out += "n"; break;
    case JsonValueType::String: Out += "s:\"" + Utf8(Value->AsString()) + "\""; break;
    case JsonValueType::Number: {
      if (const JsonText* Text = Value->GetStoredText()) {
        Out += "x:" + Utf8(Text->ToString());
      } else {
        char Buffer[64];
        snprintf(Buffer, sizeof(Buffer), "d:%.17g", Value->AsNumber());
        Out += Buffer;
      }
      break;
    }
    case JsonValueType::Boolean: Out += Value->AsBool() ? "t" : "f"; break;
    case JsonValueType::Array: {
      Out += "[";
      bool First = true;
      for (const JsonValueRef& Item : Value->AsArray()) {
        if (!First) Out += ",";
        First = false;
        DescribeValue(Item.Get(), Out);
      }
      Out += "]";
      break;
    }
    case JsonValueType::Object: {
      Out += "{";
      bool First = true;
      if (const JsonObject* Object = Value->AsObject().Get()) {
        for (const JsonMember& Member : Object->GetMembers()) {
          if (!First) Out += ",";
          First = false;
          Out += Utf8(Member.GetName().ToString()) + "=";
          DescribeValue(Member.Value.Get(), Out);
        }
      } else {
        Out += "<null object>";
      }
      Out += "}";
      break;
    }
  }
}

inline std::string Describe(const JsonValue* Value) {
  std::string Out;
  DescribeValue(Value, Out);
  return Out;
}

// Reads Text; on success Out describes the tree, on failure it holds
// "error: " and the reader's message.
inline std::string DescribeRead(JsonReader& Reader, uint32_t Flags) {
  JsonValueRef Root;
  if (!ReadJsonValue(Reader, Root, Flags)) return "error: " + Utf8(Reader.GetErrorMessage());
  return Describe(Root.Get());
}

inline std::string ReadAndDescribe(const std::string& Text, uint32_t Flags = 0) {
  JsonReader Reader(Utf16(Text));
  return DescribeRead(Reader, Flags);
}

// The same, with the reader handed the UTF-8 bytes themselves.
inline std::string ReadUtf8AndDescribe(const std::string& Text, uint32_t Flags = 0) {
  JsonReader Reader{std::string_view(Text)};
  return DescribeRead(Reader, Flags);
}
