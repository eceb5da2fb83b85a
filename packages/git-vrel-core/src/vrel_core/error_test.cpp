/*
 * Pins the exact message of each error kind, built through its factory.
 */
#include "vrel_core/error.hpp"

#include <gtest/gtest.h>

TEST(CoreError, Messages) {
  using vrel_core::error::Error;
  EXPECT_EQ(Error::reserved_name("list").message(), "reserved vrel name: list");
  EXPECT_EQ(Error::invalid_name("x").message(), "invalid name: x");
  EXPECT_EQ(Error::invalid_vrel_file("y").message(), "invalid vrel file: y");
  // This factory leaves text empty, and the message does not use it.
  EXPECT_EQ(Error::vrel_conflict().message(), "vrel file contains Git conflict markers");
}
