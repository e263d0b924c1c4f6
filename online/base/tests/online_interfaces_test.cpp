/*
 * Checks how a service exposes its interfaces by number and what it answers for those it lacks.
 * Named getters such as GetQueryInterface go through GetInterfaceByNumber, so a service overrides
 * that one method and gets an empty reference for the rest. The other tests cover the default
 * answers of operations an implementation does not override, and a services module that has not
 * been started.
 */
#include "online/base/online_interfaces.h"

#include <gtest/gtest.h>

#include "online/base/online_services_module.h"

namespace {

// Overrides nothing, so calls on it show the defaults of the base interface.
class NumberedTestQuery final : public OnlineQueryInterface {};

// A service that has only the query interface.
class NumberedTestService final : public OnlineServiceBase {
 public:
  NumberedTestService() : OnlineServiceBase(InternedName(u"Numbered"), InternedName(u"Default")) {}
  OnlineInterfaceRef GetInterfaceByNumber(int32_t Number) override {
    return Number == OnlineInterfaceNumbers::Query ? OnlineInterfaceRef(Query) : OnlineInterfaceRef();
  }
  SharedRef<NumberedTestQuery> Query = SharedRef<NumberedTestQuery>(new NumberedTestQuery());
};

class BareTestService final : public OnlineServiceBase {
 public:
  BareTestService() : OnlineServiceBase(InternedName(u"Bare"), InternedName(u"Default")) {}
};

TEST(OnlineInterfaceNumbering, NamedGettersAnswerFromTheNumberedOne) {
  NumberedTestService Service;
  const SharedRef<OnlineQueryInterface> Query = GetQueryInterface(Service);
  EXPECT_EQ(Query.Get(), Service.Query.Get());
  // One reference is the service's member and the other the local Query, so the getter left no
  // extra count behind.
  EXPECT_EQ(Service.Query.GetSharedReferenceCount(), 2);
  EXPECT_FALSE(GetValueInterface(Service).IsValid());
  EXPECT_FALSE(GetAccountInterface(Service).IsValid());

  // A service that overrides nothing has no interface at all.
  BareTestService Bare;
  for (const OnlineInterfaceSlot& Slot : OnlineInterfaceSlots) {
    EXPECT_FALSE(Bare.GetInterfaceByNumber(Slot.Number).IsValid()) << Slot.Number;
  }
  // The table is sorted by number and holds each number once.
  for (size_t I = 1; I < std::size(OnlineInterfaceSlots); ++I) {
    EXPECT_LT(OnlineInterfaceSlots[I - 1].Number, OnlineInterfaceSlots[I].Number);
  }
}

TEST(OnlineInterfaceNumbering, AddedOperationsAnswerAsAServiceWithoutThem) {
  NumberedTestQuery Query;
  // The result 0 stands for a completion that was not added, since this interface does not support
  // the operation.
  EXPECT_EQ(Query.AddTextCompletion(OnlineCodeCompletion::CreateLambda([](int32_t) {})), 0u);
  EXPECT_FALSE(Query.QueryText(String(u"x"), SharedRef<OnlineTextQueryResult>()));
  // A local class without overrides is enough to reach the default DescribeEntry, which reports
  // the operation as unsupported.
  class Progress final : public OnlineProgressInterface {} Unsupported;
  OnlineEntryDescription Description;
  EXPECT_EQ(Unsupported.DescribeEntry(String(u"e"), Description), OnlineStatusUnsupported);
}

TEST(OnlineServicesModuleAvailability, AnswersFromTheModulesState) {
  OnlineServicesModule Module;
  EXPECT_FALSE(Module.IsOnlineAvailable(0));  // not started
}

}  // namespace
