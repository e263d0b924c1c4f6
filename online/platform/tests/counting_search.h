#pragma once
// A search that counts how often its results were finished (and then
// finishes them as every search does): the tests of the searches' ends.
#include <cstdint>

#include "online/base/session_records.h"

class CountingSearch final : public SessionSearch {
 public:
  void FinishResults() override {
    ++Finished;
    SessionSearch::FinishResults();
  }
  int32_t Finished = 0;
};
