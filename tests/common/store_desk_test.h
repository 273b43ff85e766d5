#pragma once
// A test fixture with a desk whose store lives in the test's own folder: the
// product tables installed and the store open. Log stamps never ask the
// network for the time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "tests/common/temp_dir_test.h"

namespace test_support {

class StoreDeskTest : public TempDirTest {
protected:
    explicit StoreDeskTest(std::string prefix) : TempDirTest(std::move(prefix)) {}

    void SetUp() override
    {
        TempDirTest::SetUp();
        config::setHost(config::kind::time_source, "127.0.0.1:9");
        desk = std::make_unique<desk::DeskState>();
        desk->dataDir = dir.string();
        desk::install_product_tables(*desk);
        ASSERT_TRUE(desk->store->active());
    }
    // Whatever the test made from the desk (a window) goes first.
    void TearDown() override
    {
        desk.reset();
        desk::flush_log();
        TempDirTest::TearDown();
    }

    std::unique_ptr<desk::DeskState> desk;
};

}  // namespace test_support
