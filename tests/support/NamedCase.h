#pragma once

// The case of a table test that carries its own name, first in its table row: a failure prints the
// name, and the test's name ends in it.
//
//   struct LinkCase : NamedCase<LinkCase>
//   {
//       const char *query;
//   };
//   INSTANTIATE_TEST_SUITE_P(Requests, LinkTable, ::testing::Values(LinkCase{"RuntimeOut", "runtime"}),
//                            LinkCase::testName);

#include <gtest/gtest.h>

#include <ostream>
#include <string>

template <typename Case>
struct NamedCase
{
    const char *name;

    static std::string testName(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }
    // Found through the case's base, and preferred over GoogleTest's printer of any value.
    friend void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
};
