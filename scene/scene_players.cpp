// Subsystems the scene drives from outside the world's tick: an
// image-sequence player of the media module (its frames written as PNG
// files by the host's encoder), an editable mesh over a mesh component,
// edited and undone in turns and converted to the sectioned mesh component
// every frame, and a raw input device on a scripted source reporting
// through the device manager.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/io/file_system.h"
#include "host/media/image_decoding.h"
#include "host/media/media.h"
#include "host/startup/input_keys.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"
#include "input/raw/raw_input_device_manager.h"
#include "input/raw/raw_input_module.h"
#include "launch/console_output.h"
#include "launch/raw_input_manager.h"
#include "media/image_sequence/sequence_media_source.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"
#include "platform/raw_input.h"
#include "platform/utf_text.h"
#include "scene/scene_contents.h"

namespace {

constexpr int64_t FrameTicks = int64_t(SceneFrameTime * double(MediaTicksPerSecond) + 0.5);

// Eight frames of 4 x 2 pixels in a scratch directory of their own.
struct MediaScene {
  static constexpr int32_t Frames = 8;
  std::string Directory;
  ImageSequenceMediaSource* Source = nullptr;
  MediaPlayerObject* Player = nullptr;
  int64_t LastTime = -1;
  int32_t PreparingFrames = 0;
  bool Opened = false;

  bool Build() {
    char Template[] = "/tmp/scene_media_XXXXXX";
    if (!mkdtemp(Template)) return false;
    Directory = Template;
    for (int32_t i = 0; i < Frames; ++i) {
      uint8_t Pixels[4 * 2 * 4];
      for (int32_t p = 0; p < 8; ++p) {
        Pixels[4 * p] = uint8_t(30 * i);
        Pixels[4 * p + 1] = uint8_t(p);
        Pixels[4 * p + 2] = 200;
        Pixels[4 * p + 3] = 255;
      }
      DynArray<uint8_t> Bytes;
      if (!EncodePng(4, 2, Pixels, int64_t(sizeof(Pixels)), Bytes)) return false;
      char Name[32];
      std::snprintf(Name, sizeof(Name), "/frame_%03d.png", i);
      const std::u16string Path = WidenUtf8(Directory + Name);
      if (!FileSystem::SaveBytes(Path.c_str(), Bytes)) return false;
    }
    Source = ConstructObject<ImageSequenceMediaSource>(GetDefaultObjectOwner());
    // The source keeps the directory of the path it is given: a frame's.
    const std::u16string Wide = WidenUtf8(Directory + "/frame_000.png");
    Source->SetSequencePath(String(Wide.c_str(), int32_t(Wide.size())));
    Player = ConstructObject<MediaPlayerObject>(GetDefaultObjectOwner());
    Player->PlayOnOpen = 1;
    Player->SetLooping(true);
    return Player->OpenSource(Source);
  }

  void Release() {
    if (Player) {
      Player->Close();
      Player->MarkForDisposal();
    }
    if (Source) Source->MarkForDisposal();
    Player = nullptr;
    Source = nullptr;
    if (!Directory.empty()) {
      for (int32_t i = 0; i < Frames; ++i) {
        char Name[32];
        std::snprintf(Name, sizeof(Name), "/frame_%03d.png", i);
        std::remove((Directory + Name).c_str());
      }
      rmdir(Directory.c_str());
    }
  }
};

// A mesh component showing a quad of two triangles, its editable mesh, and
// a sectioned mesh component it is converted to.
struct MeshScene {
  StaticMesh Asset;
  MeshComponent* Shown = nullptr;
  EditableMesh* Mesh = nullptr;
  SectionedMeshComponent* Sectioned = nullptr;
  std::unique_ptr<MeshChange> Undo;
  DynArray<Vector3> Positions;
  DynArray<int32_t> Triangles;
  DynArray<Vector3> Normals;
  DynArray<Vector2> Uvs;
  DynArray<MeshSectionTangent> Tangents;

  // Null, or what was refused.
  const char* Build(World& Scene) {
    const std::vector<Vector3> Corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Vector3> Frames = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1},
                                         {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    const std::vector<float> UvPairs = {0, 0, 1, 0, 1, 1, 0, 1};
    const std::vector<int32_t> Indices = {0, 1, 2, 0, 2, 3};
    const DynArray<uint8_t> Packed = PackMeshTextureCoordinates(UvPairs, false);
    const MeshRenderSection Sections[] = {{0u, 2u, 0}};
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Corners;
    Lod.TangentFrames = Frames;
    Lod.TextureCoordinates = {Packed.GetData(), size_t(Packed.GetCount())};
    Lod.TextureCoordinateChannels = 1;
    Lod.FullPrecisionUvs = false;
    Lod.Sections = Sections;
    if (Asset.AddLod(Lod) != MeshDataFault::None) return "the quad's level was refused";
    Asset.MaterialSlots.Add({nullptr, InternedName(u"Surface")});
    Shown = ConstructObject<MeshComponent>(&Scene);
    Shown->SetMesh(&Asset);
    Mesh = CreateEditableMeshForComponentB(Shown, {Shown, nullptr, 0, 0});
    if (!Mesh) return "no editable mesh was made for the mesh component";
    Mesh->RecordingEnabled = true;
    Sectioned = ConstructObject<SectionedMeshComponent>(&Scene);
    return Sectioned->RegisterWithWorld(&Scene) ? nullptr : "the sectioned mesh component was not registered";
  }

  // Odd frames lift vertex 0 to Height in one recorded modification; even
  // frames apply the change that undoes it.
  void Edit(uint64_t Frame, float Height) {
    Mesh->StartModification(MeshModificationKind::Final, true);
    if (Frame % 2 == 1) {
      Mesh->MoveVertices(DynArray<VertexMove>{VertexMove{0, {0.0f, 0.0f, Height}}});
      Mesh->EndModification(false);
      Undo = Mesh->TakeRecordedChanges();
    } else {
      std::unique_ptr<MeshChange> Redo = Undo ? Undo->Apply(*Mesh) : nullptr;
      Mesh->EndModification(true);
      Mesh->TakeRecordedChanges();
      Undo.reset();
    }
  }

  // The highest point of the sectioned mesh's first section.
  bool HighestPoint(float& Out) {
    MeshConversionLibrary::CopyMeshComponentToSectionedMesh(Shown, 0, Sectioned, false);
    MeshConversionLibrary::GetSectionFromSectionedMesh(Sectioned, 0, Positions, Triangles, Normals, Uvs, Tangents);
    if (Positions.IsEmpty() || Triangles.GetCount() != 6) return false;
    Out = Positions[0].z;
    for (const Vector3& P : Positions) Out = P.z > Out ? P.z : Out;
    return true;
  }

  void Release() {
    Undo.reset();
    if (Mesh) Mesh->MarkForDisposal();
    if (Sectioned) {
      Sectioned->UnregisterFromWorld();
      Sectioned->MarkForDisposal();
    }
    if (Shown) {
      Shown->SetMesh(nullptr);
      Shown->MarkForDisposal();
    }
    Mesh = nullptr;
    Sectioned = nullptr;
    Shown = nullptr;
  }
};

// A game pad of eight buttons and two 8-bit axes.
const uint8_t PadDescriptor[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,                          // generic desktop, game pad
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,  // buttons 1..8
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF,  // X, Y
    0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0};
constexpr uint64_t PadHandle = 0x5CE1;

struct InputScene {
  ScriptedRawInputSource Source;
  RawInputDeviceSource* Previous = nullptr;
  RecordingInputEventHandler* Recorder = nullptr;
  SharedRef<RawInputDeviceManager, RefMode::Plain> Manager;
  bool Pressed = false;  // what the last report said of button 1
  bool Queued = false;

  bool Build() {
    Previous = GetRawInputDeviceSource();
    SetRawInputDeviceSource(&Source);
    if (!Source.Plug(PadHandle, "HID#VID_1209&PID_5CE1#scene", 0x1209, 0x5CE1, PadDescriptor,
                     int32_t(sizeof(PadDescriptor))))
      return false;
    Recorder = new RecordingInputEventHandler();
    SharedRef<InputEventHandler, RefMode::Plain> Handler(Recorder);
    CreateRawInputManager(Manager, {Handler});
    return Manager && Manager->GetConnectedDevices().GetCount() == 1;
  }

  // Button 1 goes down on one frame and up on the next; X follows it.
  void Report() {
    Pressed = !Pressed;
    const uint8_t Bytes[] = {0, uint8_t(Pressed ? 1 : 0), uint8_t(Pressed ? 255 : 0), 128};
    Queued = Source.QueueReport(PadHandle, Bytes, uint32_t(sizeof(Bytes)));
  }

  void Release() {
    Manager.Reset();
    Recorder = nullptr;
    SetRawInputDeviceSource(Previous);
  }
};

class PlayerSceneContent final : public SceneContent {
 public:
  void Build(SceneEngine& Engine, World& Scene) override {
    Engine.Check(SceneStep::MediaPlayerTicks, Media.Build(), "the image sequence could not be written or opened");
    const char* MeshFault = Meshes.Build(Scene);
    Engine.Check(SceneStep::EditableMeshEdits, MeshFault == nullptr, MeshFault ? MeshFault : "");
    Engine.Check(SceneStep::RawInputReports, Input.Build(), "the scripted game pad is not a connected device");
  }

  void BeforeTick(SceneEngine& Engine) override {
    if (Meshes.Mesh) Meshes.Edit(Engine.GetFrame(), Height(Engine.GetFrame()));
  }

  void AfterTick(SceneEngine& Engine) override {
    CheckMedia(Engine);
    CheckMesh(Engine);
    // The frame delivers the controllers' reports before the engine ticks:
    // what was queued after the last frame arrived in this one.
    if (Input.Manager) {
      if (Input.Queued) CheckInput(Engine);
      Input.Report();
    }
  }

  void Teardown(SceneEngine& Engine) override {
    (void)Engine;
    Media.Release();
    Meshes.Release();
    Input.Release();
  }

 private:
  static float Height(uint64_t Frame) { return 0.25f + float(Frame % 7) * 0.125f; }

  // Open within a second of frames, then playing and looping, its time
  // advanced by each frame's ticks of the media module's clock.
  void CheckMedia(SceneEngine& Engine) {
    MediaPlayerObject* Player = Media.Player;
    if (!Player) return;
    if (Player->IsPreparing()) {
      Engine.Check(SceneStep::MediaPlayerTicks, ++Media.PreparingFrames < 64, "the sequence did not open in 64 frames");
      return;
    }
    const int64_t Now = Player->GetTime();
    const int64_t Duration = Player->GetDuration();
    // It starts playing once its open event has been handled.
    if (!Media.Opened && !Player->IsPlaying()) {
      Engine.Check(SceneStep::MediaPlayerTicks, ++Media.PreparingFrames < 64, "the open sequence did not start playing");
      return;
    }
    Engine.Check(SceneStep::MediaPlayerTicks, Player->IsPlaying() && Duration > 0, "the open sequence does not play");
    if (Media.Opened && Duration > 0) {
      const int64_t Expected = (Media.LastTime + FrameTicks) % Duration;
      if (Now != Expected) {
        char Text[96];
        std::snprintf(Text, sizeof(Text), "time %lld, expected %lld", static_cast<long long>(Now),
                      static_cast<long long>(Expected));
        Engine.Check(SceneStep::MediaPlayerTicks, false, Text);
      } else {
        Engine.Check(SceneStep::MediaPlayerTicks, true, "");
      }
    }
    Media.Opened = true;
    Media.LastTime = Now;
  }

  // The sectioned mesh made from the component shows the edit, or its undo.
  void CheckMesh(SceneEngine& Engine) {
    if (!Meshes.Mesh) return;
    float Highest = 0.0f;
    const bool Read = Meshes.HighestPoint(Highest);
    const float Expected = Engine.GetFrame() % 2 == 1 ? Height(Engine.GetFrame()) : 0.0f;
    if (!Read || std::fabs(Highest - Expected) > 1e-5f) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "highest point %.4f, expected %.4f", double(Highest), double(Expected));
      Engine.Check(SceneStep::EditableMeshEdits, false, Text);
    } else {
      Engine.Check(SceneStep::EditableMeshEdits, true, "");
    }
  }

  // The frame's report reached the handler through the manager: button 1
  // pressed or released as reported, and the X axis with it.
  void CheckInput(SceneEngine& Engine) {
    if (!Input.Recorder) return;
    using Kind = RecordingInputEventHandler::Kind;
    int32_t Presses = 0, Releases = 0;
    float X = -1.0f;
    for (const RecordingInputEventHandler::Event& Event : Input.Recorder->GetEvents()) {
      if (Event.Key == GetRawInputButtonKeyName(0)) {
        Presses += Event.What == Kind::Pressed && !Event.IsRepeat;
        Releases += Event.What == Kind::Released;
      }
      if (Event.Key == GetRawInputAxisKeyName(0)) X = Event.Value;
    }
    Input.Recorder->Clear();
    const bool Held = Input.Pressed;
    Engine.Check(SceneStep::RawInputReports,
                 Presses == (Held ? 1 : 0) && Releases == (Held ? 0 : 1) && X == (Held ? 1.0f : 0.0f),
                 "the pad's report did not reach the handler as reported");
  }

  MediaScene Media;
  MeshScene Meshes;
  InputScene Input;
};

}  // namespace

std::unique_ptr<SceneContent> MakePlayerSceneContent() { return std::make_unique<PlayerSceneContent>(); }
