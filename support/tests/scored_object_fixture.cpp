/*
 * Builds the world, targets and registrations that the scored-object tests share. The constructor
 * starts the module and then opens a world, and the helpers create targets in that world, register
 * them with its manager and read a tag's list back as plain values. Post-score callbacks made here
 * append to Calls, which the tests inspect and clear.
 */
#include "support/tests/scored_object_fixture.h"

#include <cmath>

DEFINE_REFLECTED_CLASS(ScoredTestTarget, u"/Script/ScoredObjectsTest", 0)
DEFINE_REFLECTED_CLASS(ScoredTestSwitchedOffManager, u"/Script/ScoredObjectsTest", 0)
DEFINE_REFLECTED_CLASS(ScoredTestAscendingManager, u"/Script/ScoredObjectsTest", 0)

float ScoreByValueAndDistance(const ScoredObjectEntry& Entry, const Viewpoint& View) {
  // The cast is unchecked, so this function may only score entries whose object is a
  // ScoredTestTarget.
  const auto* Target = static_cast<const ScoredTestTarget*>(Entry.Object);
  const float Dx = Target->Location.x - View.Location.x;
  const float Dy = Target->Location.y - View.Location.y;
  const float Dz = Target->Location.z - View.Location.z;
  return Target->Value - std::sqrt(Dx * Dx + Dy * Dy + Dz * Dz);
}

ScoredObjectTest::ScoredObjectTest() {
  Module.reset(ScoredObjectModule::Create(nullptr));
  Module->Startup();
  Scope = std::make_unique<TestWorldScope>();
}

ScoredObjectTest::~ScoredObjectTest() {
  // The world goes first, while the module that supplied its manager still exists.
  Scope.reset();
  Module.reset();
}

ScoredTestTarget* ScoredObjectTest::MakeTarget(float Value, Vector3 Location) {
  auto* Target = ConstructObject<ScoredTestTarget>(&Scope->GetWorld());
  Target->Value = Value;
  Target->Location = Location;
  return Target;
}

void ScoredObjectTest::Register(ScoredTestTarget* Target, const char16_t* Tag, PostScoreMode Mode) {
  ScoreFunction Score = ScoreFunction::CreateFunction(&ScoreByValueAndDistance);
  PostScoreFunction Post;
  // With mode None the post-score function stays unbound.
  if (Mode != PostScoreMode::None) {
    Post = PostScoreFunction::CreateLambda([this](const ScoredObjectEntry& Entry, float Old, float New, bool Final) {
      Calls.push_back({Entry.Object, Old, New, Final});
    });
  }
  Manager().RegisterObject(Target, InternedName(Tag), std::move(Score), Mode, std::move(Post));
}

std::vector<float> ScoredObjectTest::ValuesOf(const char16_t* Tag) const {
  std::vector<float> Values;
  // A tag without a list gives an empty result.
  if (const DynArray<ScoredObjectEntry*>* List = Manager().GetEntriesOfTag(InternedName(Tag))) {
    for (const ScoredObjectEntry* Entry : *List) Values.push_back(static_cast<ScoredTestTarget*>(Entry->Object)->Value);
  }
  return Values;
}
