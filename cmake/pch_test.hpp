// The precompiled header of the test executables: the shared one and the test
// framework.
#pragma once

#include "pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
