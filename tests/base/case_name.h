#ifndef KEST_TESTS_BASE_CASE_NAME_H_
#define KEST_TESTS_BASE_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace Kest::Communication::Testing {

// Names each case of a parameterised test after the `name` field of its row.
struct CaseName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_CASE_NAME_H_
