/*
 * An empty test that passes whenever this file builds and links with gtest.
 */
#include <gtest/gtest.h>
TEST(AudioStub, Builds) {}
