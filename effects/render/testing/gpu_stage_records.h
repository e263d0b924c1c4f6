#pragma once
// GPU emitters and their tick records as the effect instance leaves them,
// for tests and benchmarks of the stage dispatch.
#include <cstring>
#include <initializer_list>
#include <new>

#include "effects/render/testing/compiled_script_program.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/data_set_layouts.h"

// One emitter: its data set (one float component, persistent ids when
// asked) and its GPU context holding the test program.
struct StageEmitter {
  ParticleDataSet Set;
  GpuEmitterRecord Context;
  StageEmitter(CompiledScriptProgram& Program, bool Ids, int32_t Capacity = -1,
               int32_t Floats = 1)  // 1 or 3
      : Set([&] {
          TestLayoutBuilder Layout(u"StageSet");
          Layout.Add(u"Age", Floats == 3 ? TestVector3Type() : TestFloatType(), Floats, 0).SimulateOnGpu();
          if (Ids) Layout.RequirePersistentIds();
          return Layout.Record;
        }()) {
    Set.MaxInstanceCount = Capacity;
    Set.ResetBuffers();
    Context.DataSet = &Set;
    Context.TakeProgram(&Program.Entry);
  }
};

// A record of Owner with one item per emitter, laid out as the instance
// builds it, with parameter data for blocks 0 to 4 (room for both sets;
// Previous says the record keeps previous values).
struct RecordBuilder {
  GpuTickRecord Record;
  explicit RecordBuilder(uint64_t Owner, std::initializer_list<StageEmitter*> Emitters, bool Reset = false,
                         bool Previous = true) {
    Record.OwnerId = Owner;
    Record.FirstTick = Reset ? 1 : 0;
    Record.DoubleBuffered = Previous ? 1 : 0;
    const int32_t Items = int32_t(Emitters.size());
    const int32_t ItemBytes = (Items * int32_t(sizeof(GpuTickItem)) + 15) / 16 * 16;
    const int32_t AreaBytes = 2 * (16 + 32 + 496) + Items * (2 * 32 + 64);
    Record.DataBlockSize = ItemBytes + AreaBytes;
    Record.DataBlock = static_cast<uint8_t*>(::operator new[](size_t(Record.DataBlockSize), std::align_val_t(16)));
    std::memset(Record.DataBlock, 0, size_t(Record.DataBlockSize));
    uint8_t* Area = Record.DataBlock + ItemBytes;
    Record.GlobalParameters = Area;
    Record.InstanceParameters = Area + 32;
    Record.OwnerParameters = Area + 96;
    uint8_t* Running = Area + 2 * (16 + 32 + 496);
    for (StageEmitter* Emitter : Emitters) {
      GpuTickItem* Item = new (Record.DataBlock + Record.ItemCount * sizeof(GpuTickItem)) GpuTickItem;
      Item->Record = &Emitter->Context;
      Item->EmitterParameters = Running;
      Item->GpuParameters = Running + 64;
      Running += 128;
      ++Record.ItemCount;
    }
    Record.DispatchCount = Record.ItemCount;
  }
  GpuTickItem& Item(int32_t Index = 0) { return Record.Items()[Index]; }
};

