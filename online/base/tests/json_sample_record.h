/*
 * Passes each field with its key to a JsonFieldSerializer, in one fixed order. The scalar and text
 * fields start with distinct defaults, and the containers start empty.
 */
#pragma once
// A record with one field of every kind the serializer knows (shared by the
// serializer tests and the online configuration fuzz target).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "online/base/json_serializer.h"

struct JsonSampleRecord : JsonSerializable {
  int32_t Count = 3;
  uint32_t Flags = 7;
  float Scale = 0.5f;
  double Ratio = 0.25;
  // Needs more than 32 bits, so a narrowed value would show. Big has the same type but goes
  // through SerializeInt64 instead of the text-coded call.
  int64_t Coded = 1234567890123;
  String Name = String(u"default");
  DisplayText Title = DisplayText::FromString(String(u"Title"));
  int64_t Big = -5;
  bool Enabled = false;
  DynArray<int32_t> Ids;
  DynArray<String> Tags;
  StringInt32Map Scores;
  StringFloatMap Weights;
  StringInt64Map Totals;
  StringMap Labels;

  bool Serialize(JsonFieldSerializer& Serializer, bool InsideOpenObject) override {
    // A caller that has already opened the object passes true and must close it itself; otherwise
    // the start here and the end below belong together.
    if (!InsideOpenObject) Serializer.StartObject();
    Serializer.SerializeInt32(u"count", Count);
    Serializer.SerializeUInt32(u"flags", Flags);
    Serializer.SerializeFloat(u"scale", Scale);
    Serializer.SerializeDouble(u"ratio", Ratio);
    Serializer.SerializeTextCoded64(u"coded", Coded);
    Serializer.SerializeString(u"name", Name);
    Serializer.SerializeDisplayText(u"title", Title);
    Serializer.SerializeInt64(u"big", Big);
    Serializer.SerializeBool(u"enabled", Enabled);
    Serializer.SerializeInt32Array(u"ids", Ids);
    Serializer.SerializeStringArray(u"tags", Tags);
    Serializer.SerializeInt32Map(u"scores", Scores);
    Serializer.SerializeFloatMap(u"weights", Weights);
    Serializer.SerializeInt64Map(u"totals", Totals);
    Serializer.SerializeStringMap(u"labels", Labels);
    if (!InsideOpenObject) Serializer.EndObject();
    return true;
  }
};
