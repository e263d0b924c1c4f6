// Each render command's effect, applied inline where render work may run
// now and queued (then run by the render queue) where it may not; the
// proxies' record maps and their render-side operations.
#include "effects/providers/general/general_render_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "effects/runtime/testing/render_command_testing.h"

namespace {

// Builds a stage set from a braced list, so that a command payload can be written in one
// expression.
StageSet Stages(std::initializer_list<int32_t> Values) {
  StageSet Out;
  for (int32_t V : Values) Out.Add(V);
  return Out;
}

// The shared sample grid: 4 * 2 = 8 cells for each attribute, with attribute tiles laid out three
// to a row.
Grid2DInstanceData FourByTwoCellsInThreeTiles() {
  Grid2DInstanceData Data;
  Data.NumCellsX = 4;
  Data.NumCellsY = 2;
  Data.TilesX = 3;
  return Data;
}

// InlineAndQueued takes four steps: set up, run the command, check the effect, and check that
// nothing has happened while the command is still queued. The set-up must undo the earlier path's
// effect, or the second path would pass on leftovers.
TEST(GeneralRenderCommands, AttributeReaderRecordsAreAddedResetAndRemoved) {
  AttributeReaderProxy Proxy;
  InlineAndQueued([&] { Proxy.Records.Empty(); },
                  [&] { AddAttributeReaderRecordCommand::RunOrEnqueue({&Proxy, 5}); },
                  [&](const char* Path) {
                    ASSERT_NE(Proxy.Records.Find(5), nullptr) << Path;
                    EXPECT_EQ(Proxy.Records.Find(5)->IdComponentIndex, -1);
                  },
                  [&] { EXPECT_EQ(Proxy.Records.Find(5), nullptr) << "not applied before the queue runs"; });

  AttributeReaderRenderData Data{&Proxy, String(u"Sparks")};
  Proxy.TakeInstanceData(&Data, 5);
  // An entry is put in the table by hand so that the second add command has something to clear.
  // Adding an id that already exists starts its record afresh.
  Proxy.Records.Find(5)->AttributeIndexTable.Add(3);
  EXPECT_EQ(std::u16string(Proxy.Records.Find(5)->SourceName.GetText()), u"Sparks");
  AddAttributeReaderRecordCommand::RunOrEnqueue({&Proxy, 5});
  EXPECT_TRUE(Proxy.Records.Find(5)->AttributeIndexTable.IsEmpty()) << "an existing record is reset";
  // The reset dropped the source data, so it is taken in again; otherwise the null intake that
  // follows would have nothing to clear.
  Proxy.TakeInstanceData(&Data, 5);
  Proxy.TakeInstanceData(nullptr, 5);
  // Null data empties the source fields but keeps the record, which only the remove command takes
  // away.
  EXPECT_EQ(Proxy.Records.Find(5)->SourceContext, nullptr);
  EXPECT_TRUE(Proxy.Records.Find(5)->SourceName.IsEmpty());
  Proxy.TakeInstanceData(&Data, 6);
  EXPECT_EQ(Proxy.Records.Find(6), nullptr) << "no record: the intake does nothing";

  // Here the set-up adds the record, so the waiting check is reversed: the record must still be
  // there until the queue runs.
  InlineAndQueued([&] { Proxy.Records.Add(uint64_t(5), AttributeReaderInstanceRecord()); },
                  [&] { RemoveAttributeReaderRecordCommand::RunOrEnqueue({&Proxy, 5}); },
                  [&](const char* Path) { EXPECT_EQ(Proxy.Records.Find(5), nullptr) << Path; },
                  [&] { EXPECT_NE(Proxy.Records.Find(5), nullptr); });
}

TEST(GeneralRenderCommands, GridRecordsAreSetUpReplacedAndRemoved) {
  InitializeGpuDevice();
  Grid2DCollectionProxy Grid;
  const Grid2DInstanceData Data = FourByTwoCellsInThreeTiles();
  InlineAndQueued([&] { Grid.Records.Empty(); },
                  [&] {
                    InitGrid2DRecordCommand::RunOrEnqueue({&Grid, 11, Data, Stages({1, 2}), Stages({3})});
                  },
                  [&](const char* Path) {
                    ASSERT_NE(Grid.Records.Find(11), nullptr) << Path;
                    EXPECT_EQ(Grid.Records.Find(11)->Data.TilesX, 3);
                    // CellCount is 4 * 2 = 8 and leaves out the three tiles; it counts the cells
                    // of one attribute, not the texels of the grid texture.
                    EXPECT_EQ(Grid.CellCount, 8);
                    EXPECT_TRUE(Grid.InstanceSetA.Contains(2));
                    EXPECT_TRUE(Grid.InstanceSetB.Contains(3));
                  },
                  [&] { EXPECT_EQ(Grid.Records.Find(11), nullptr); });
  // Gives the old record a texture entry, so that an empty list after the second set-up proves
  // replacement and not an update in place.
  Grid.Records.Find(11)->TextureRecords.Add(new GpuTextureRecord);
  InitGrid2DRecordCommand::RunOrEnqueue({&Grid, 11, Data, Stages({}), Stages({})});
  EXPECT_EQ(Grid.Records.GetCount(), 1) << "a second set-up replaces the record";
  EXPECT_TRUE(Grid.Records.Find(11)->TextureRecords.IsEmpty());
  RemoveGrid2DRecordCommand::RunOrEnqueue({&Grid, 11, 0});
  EXPECT_TRUE(Grid.Records.IsEmpty());

  NeighbourGrid3DProxy Neighbour;
  InitNeighbourGridRecordPayload Payload;
  Payload.Proxy = &Neighbour;
  Payload.NumCellsX = 2;
  Payload.NumCellsY = 3;
  Payload.NumCellsZ = 4;
  Payload.MaxNeighboursPerCell = 5;
  Payload.InstanceId = 7;
  InlineAndQueued([&] { Neighbour.Records.Empty(); },
                  [&] {
                    // The command takes its payload by move and this step runs once for each path,
                    // so a fresh payload is filled in every time.
                    InitNeighbourGridRecordPayload Copy;
                    Copy.Proxy = Payload.Proxy;
                    Copy.NumCellsX = 2, Copy.NumCellsY = 3, Copy.NumCellsZ = 4, Copy.MaxNeighboursPerCell = 5;
                    Copy.InstanceId = 7;
                    InitNeighbourGridRecordCommand::RunOrEnqueue(std::move(Copy));
                  },
                  [&](const char* Path) {
                    const NeighbourGrid3DInstanceData* Record = Neighbour.Records.Find(7);
                    ASSERT_NE(Record, nullptr) << Path;
                    // 2 * 3 * 4 = 24 cells. One 4-byte count per cell makes 96 bytes, and five
                    // 4-byte neighbour slots per cell make 480.
                    EXPECT_EQ(Neighbour.CellCount, 24);
                    EXPECT_EQ(Record->NeighbourCounts.NumBytes, 24u * 4);
                    EXPECT_EQ(Record->NeighbourIndices.NumBytes, 5u * 24 * 4);
                  },
                  [&] { EXPECT_EQ(Neighbour.Records.Find(7), nullptr); });
  // The counters are cleared after the set-up so that only discards caused by the removal are
  // counted: one for the counts buffer and one for the indices buffer.
  ResetGpuDeviceCounters();
  RemoveNeighbourGridRecordCommand::RunOrEnqueue({&Neighbour, 7, 0});
  EXPECT_TRUE(Neighbour.Records.IsEmpty());
  EXPECT_EQ(GpuDeviceInstance->Counters.Discards, 2) << "removing the only record releases both buffers";
  RemoveNeighbourGridRecordCommand::RunOrEnqueue({&Neighbour, 7, 0});
  EXPECT_TRUE(Neighbour.Records.IsEmpty()) << "an id without a record: nothing";
}

// Counts commands by variant index, which the caller takes from a default-constructed command of
// the wanted kind.
int32_t CountKind(const GpuCommandList& List, size_t Index) {
  int32_t N = 0;
  for (const GpuCommand& C : List.GetCommands()) N += C.index() == Index ? 1 : 0;
  return N;
}

// A copy needs a record, a grid texture and a target; if one is missing, nothing at all is
// recorded, not even a transition. When all are present, the order is fixed: two transitions, the
// copy, then one transition back to access 0.
TEST(GeneralRenderCommands, RenderTargetCopiesRecordTransitionsAroundTheCopy) {
  InitializeGpuDevice();
  Grid2DCollectionProxy Grid;
  const Grid2DInstanceData Data = FourByTwoCellsInThreeTiles();
  Grid.InitRecord(1, Data, StageSet(), StageSet());
  GpuTextureRecord Texture;
  // 12 by 4 leaves room for three tiles of 4 by 2 across and two down, so the tile copied below
  // lies inside the texture.
  ASSERT_TRUE(Texture.Initialize(4, 12, 4, 13, 0));
  const SharedResourceHandle Target = GpuDeviceInstance->CreateTexture2D(4, 2, 13, 1, 1, 0, GpuResourceCreateInfo());

  GpuCommandList List;
  Grid.CopyToRenderTarget(1, Target, List);
  EXPECT_TRUE(List.GetCommands().IsEmpty()) << "no grid texture yet";
  // The record only points at this local texture, which lives until the end of the test.
  Grid.Records.Find(1)->GridTexture = &Texture;
  Grid.CopyToRenderTarget(2, Target, List);
  Grid.CopyToRenderTarget(1, SharedResourceHandle(), List);
  EXPECT_TRUE(List.GetCommands().IsEmpty()) << "no record, or no target texture";

  // Attribute TilesX + 1: column 1 of row 1.
  Grid.CopyAttributeToRenderTarget(1, Target, Data.TilesX + 1, List);
  const auto& Commands = List.GetCommands();
  ASSERT_EQ(Commands.GetCount(), 4);
  const auto* First = std::get_if<GpuTransitionTextureCommand>(&Commands[0]);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Texture, GetGpuResource<GpuTexture>(Texture.Texture));
  EXPECT_EQ(First->Access, 0);
  EXPECT_EQ(std::get<GpuTransitionTextureCommand>(Commands[1]).Access, 1);
  // Attribute 4 with three tiles per row gives column 4 % 3 = 1 and row 4 / 3 = 1. Times the tile
  // size of 4 by 2, the source starts at (4, 2), and one tile is copied.
  const auto& Copy = std::get<GpuCopyTextureCommand>(Commands[2]);
  EXPECT_EQ(Copy.SourcePosition[0], 4u);
  EXPECT_EQ(Copy.SourcePosition[1], 2u);
  EXPECT_EQ(Copy.Size[0], 4u);
  EXPECT_EQ(Copy.Size[1], 2u);
  EXPECT_EQ(Copy.Size[2], 1u);
  EXPECT_EQ(std::get<GpuTransitionTextureCommand>(Commands[3]).Access, 0);

  // The whole copy through the command, on the direct list.
  GpuCommandList& Direct = GetDirectGpuCommandList();
  // The direct list is shared between tests, so it is emptied before use to make the counts exact,
  // and again at the end to leave nothing behind.
  Direct.Reset();
  // An attribute index of -1 selects the whole texture instead of one tile; the three transitions
  // around the copy stay the same.
  CopyGridToRenderTargetCommand::RunOrEnqueue({&Grid, 1, Target, -1});
  EXPECT_EQ(CountKind(Direct, GpuCommand(GpuTransitionTextureCommand{}).index()), 3);
  bool Whole = false;
  for (const GpuCommand& C : Direct.GetCommands()) {
    if (const auto* Made = std::get_if<GpuCopyTextureCommand>(&C)) Whole = Made->IsWhole();
  }
  EXPECT_TRUE(Whole);
  Direct.Reset();
}

// The two size guards: a neighbour grid whose cells (or neighbour slots)
// pass the 32-bit range makes no buffer, and a grid with no tiles copies
// its attribute from the origin instead of dividing by zero.
TEST(GeneralRenderCommands, OversizedNeighbourGridsMakeNoBuffersAndTilelessGridsCopyFromTheOrigin) {
  InitializeGpuDevice();
  NeighbourGrid3DProxy Neighbour;
  NeighbourGrid3DInstanceData Cells;
  // 65536 * 65536 * 2 is 2^33, which wraps to 0 in 32 bits, so the product has to be checked in a
  // wider type before a buffer is sized from it.
  Cells.NumCellsX = 0x10000;
  Cells.NumCellsY = 0x10000;
  Cells.NumCellsZ = 2;  // 2^33 cells
  Cells.MaxNeighboursPerCell = 1;
  Neighbour.InitRecord(1, Cells, StageSet(), StageSet());
  EXPECT_FALSE(Neighbour.Records.Find(1)->NeighbourCounts.Buffer);
  EXPECT_FALSE(Neighbour.Records.Find(1)->NeighbourIndices.Buffer);
  NeighbourGrid3DInstanceData Slots;
  Slots.NumCellsX = 0x100;
  Slots.NumCellsY = 0x100;
  Slots.NumCellsZ = 1;
  // The cell count alone fits, but 65536 * 65537 is 2^32 + 65536, which would wrap to a plausible
  // 65536 slots. The counts buffer is refused too, so the grid never has one buffer without the
  // other.
  Slots.MaxNeighboursPerCell = 0x10001;  // 2^16 cells, past 2^32 slots
  Neighbour.InitRecord(2, Slots, StageSet(), StageSet());
  EXPECT_FALSE(Neighbour.Records.Find(2)->NeighbourIndices.Buffer);
  EXPECT_FALSE(Neighbour.Records.Find(2)->NeighbourCounts.Buffer) << "an oversized grid keeps no buffer at all";

  Grid2DCollectionProxy Grid;
  Grid2DInstanceData Tileless = FourByTwoCellsInThreeTiles();
  // Column and row come from dividing by TilesX, so zero needs its own path. Attribute 5 then
  // reads from (0, 0), and the usual four commands are still recorded.
  Tileless.TilesX = 0;
  Grid.InitRecord(1, Tileless, StageSet(), StageSet());
  GpuTextureRecord Texture;
  ASSERT_TRUE(Texture.Initialize(4, 12, 4, 13, 0));
  Grid.Records.Find(1)->GridTexture = &Texture;
  const SharedResourceHandle Target = GpuDeviceInstance->CreateTexture2D(4, 2, 13, 1, 1, 0, GpuResourceCreateInfo());
  GpuCommandList List;
  Grid.CopyAttributeToRenderTarget(1, Target, 5, List);
  ASSERT_EQ(List.GetCommands().GetCount(), 4);
  const auto& Copy = std::get<GpuCopyTextureCommand>(List.GetCommands()[2]);
  EXPECT_EQ(Copy.SourcePosition[0], 0u);
  EXPECT_EQ(Copy.SourcePosition[1], 0u);
}

TEST(GeneralRenderCommands, NoiseOffsetAndObjectDeletion) {
  CurlNoiseProxy Proxy;
  InlineAndQueued([&] { Proxy.RandomOffset = {0, 0, 0}; },
                  [&] { SetNoiseOffsetCommand::RunOrEnqueue({&Proxy, {1.0f, 2.0f, 3.0f}}); },
                  [&](const char* Path) { EXPECT_EQ(Proxy.RandomOffset.y, 2.0f) << Path; },
                  [&] { EXPECT_EQ(Proxy.RandomOffset.y, 0.0f); });

  // Its destructor counts through a reference to a local of this test, so both deletions have to
  // happen before the test returns.
  struct Counted : GpuResource {
    explicit Counted(int32_t& Deleted) : Deleted(Deleted) {}
    ~Counted() override { ++Deleted; }
    int32_t& Deleted;
  };
  int32_t Deleted = 0;
  // The inline path deletes the first object, making the count 1. The second object is queued, so
  // the count is still 1 while it waits and 2 once the queue has run; hence the loose check after
  // each path and the exact one at the end.
  InlineAndQueued([] {}, [&] { DeleteRenderObjectCommand::RunOrEnqueue({new Counted(Deleted)}); },
                  [&](const char*) { EXPECT_GE(Deleted, 1); }, [&] { EXPECT_EQ(Deleted, 1); });
  EXPECT_EQ(Deleted, 2);
  // A null object is a valid payload and must pass through without effect.
  DeleteRenderObjectCommand::RunOrEnqueue({nullptr});
}

TEST(GeneralRenderCommands, ExportRecordsAreDeliveredOnTheMainThreadWhileBothEndsResolve) {
  // These are static because the handler below is a lambda without captures and can reach only
  // variables of static storage.
  static int32_t Delivered = 0;
  static int32_t RecordCount = 0;
  // The installed handler is a global, so it is kept here and put back at the end for whatever
  // runs later.
  const ExportRecordHandler Installed = HandOverExportRecords;
  HandOverExportRecords = [](ReflectedObject*, const DynArray<ExportRecord>& Records, ReflectedObject*) {
    ++Delivered;
    RecordCount = Records.GetCount();
  };
  // Any reflected object will do for the two ends, since the replaced handler ignores both; the
  // counter provider is merely simple to construct.
  ReflectedObject* Handler = ConstructObject<CounterProvider>(GetDefaultObjectOwner());
  ReflectedObject* Owner = ConstructObject<CounterProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Handler, nullptr);
  ASSERT_NE(Owner, nullptr);
  DeliverExportRecordsPayload Payload{Handler, {}, Owner};
  Payload.Records.AddDefaulted(3);
  DeliverExportRecordsCommand::RunOrEnqueue(std::move(Payload));
  EXPECT_EQ(Delivered, 0) << "queued for the main thread";
  // Delivery waits in the main thread's queue even though render work may run inline here. The
  // return value 1 is the number of tasks processed, so one command makes one task.
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 1);
  EXPECT_EQ(Delivered, 1);
  EXPECT_EQ(RecordCount, 3);

  DeliverExportRecordsPayload Gone{Handler, {}, Owner};
  // The payload is built while the owner is still valid, and the owner is disposed of before
  // delivery. The ends are therefore resolved when the records are handed over, not when the
  // payload is made, and the count stays at 1.
  Owner->MarkForDisposal();
  DeliverExportRecordsCommand::RunOrEnqueue(std::move(Gone));
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  EXPECT_EQ(Delivered, 1) << "an owner that no longer resolves receives nothing";
  HandOverExportRecords = Installed;
  Handler->MarkForDisposal();
}

}  // namespace
