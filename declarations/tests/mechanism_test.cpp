#include <vector>

#include "declarations/tests/declaration_fixture.h"

namespace {

TEST_F(DeclarationTest, ExitStepsRunLastFirst) {
  static std::vector<int> Order;
  Order.clear();
  static int Values[3] = {1, 2, 3};
  for (int& Value : Values) RegisterExitStep([](void* V) { Order.push_back(*static_cast<int*>(V)); }, &Value);
  RunExitJournal();
  OpenExitJournal();
  EXPECT_EQ(Order, (std::vector<int>{3, 2, 1}));
}

}  // namespace
