/*
 * Tests the free functions and_then, transform and transform_error over std::expected. Each test
 * checks that the callback runs only in the matching state, and that the other state passes
 * through unchanged. Cases cover value and void expecteds, callbacks that return void, and
 * move-only values.
 */
#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zelvo::base::and_then;
using zelvo::base::transform;
using zelvo::base::transform_error;

using Number = std::expected<int, std::string>;
using Done = std::expected<void, std::string>;

// Fails on odd input so a chain can stop partway: halving 6 gives 3, and halving 3 gives the error
// "odd 3".
Number half(int n) {
  if (n % 2 != 0) return std::unexpected("odd " + std::to_string(n));
  return n / 2;
}

TEST(ExpectedChain, AndThenRunsOnlyOnAValue) {
  EXPECT_EQ(and_then(Number(8), half), Number(4));
  // The first step succeeds (6 to 3), so the result is the second step's error, not a value.
  EXPECT_EQ(and_then(and_then(Number(6), half), half), Number(std::unexpected("odd 3")));
  // Counts every run of a callback that should be skipped; it must still be zero after both error
  // cases below.
  int calls = 0;
  const Number failed = std::unexpected("first");
  EXPECT_EQ(and_then(failed,
                     [&](int n) {
                       ++calls;
                       return half(n);
                     }),
            Number(std::unexpected("first")));
  // A void expected takes a callback with no argument, and its error becomes the error of the
  // Number result.
  EXPECT_EQ(and_then(Done(std::unexpected("no")),
                     [&] {
                       ++calls;
                       return Number(1);
                     }),
            Number(std::unexpected("no")));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(and_then(Done(), [] { return Number(1); }), Number(1));
}

TEST(ExpectedChain, TransformMapsTheValueAndKeepsTheError) {
  EXPECT_EQ(transform(Number(2), [](int n) { return std::to_string(n); }),
            (std::expected<std::string, std::string>("2")));
  EXPECT_EQ(transform(Number(std::unexpected("e")), [](int n) { return n + 1; }),
            Number(std::unexpected("e")));
  int seen = 0;
  // A callback that returns void turns the chain into an expected<void, std::string>.
  const Done done = transform(Number(5), [&](int n) { seen = n; });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(transform(Done(), [] { return 3; }), Number(3));
  // A value that can only move passes through.
  auto moved = transform(std::expected<std::unique_ptr<int>, std::string>(std::make_unique<int>(7)),
                         [](std::unique_ptr<int> p) { return *p; });
  EXPECT_EQ(moved, Number(7));
}

TEST(ExpectedChain, TransformErrorMapsOnlyTheError) {
  // Maps the string error to its length, so the error type changes from string to int while the
  // value type stays.
  const auto length = [](const std::string& e) { return static_cast<int>(e.size()); };
  EXPECT_EQ(transform_error(Number(9), length), (std::expected<int, int>(9)));
  EXPECT_EQ(transform_error(Number(std::unexpected("four")), length),
            (std::expected<int, int>(std::unexpect, 4)));
  EXPECT_EQ(transform_error(Done(std::unexpected("ab")), length),
            (std::expected<void, int>(std::unexpect, 2)));
  // A void success passes through without calling length.
  EXPECT_TRUE(transform_error(Done(), length));
}

}  // namespace
