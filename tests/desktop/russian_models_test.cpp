// The window-independent models in the chosen language: what both desktop
// programs show comes translated from here, and English again after.
#include <gtest/gtest.h>

#include "app/program.h"
#include "core/translate.h"
#include "desktop/info_texts.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"
#include "desktop/transfers.h"

namespace {

// The chosen language lives outside the fixture, so it is set before each test and put back after
// it. gtest runs TearDown even when a failed ASSERT leaves the body early, so Russian does not
// leak into later tests.
struct russian_models : ::testing::Test {
  void SetUp() override { core::set_language("ru"); }
  void TearDown() override { core::set_language(""); }
};

}  // namespace

TEST_F(russian_models, menus_pages_and_fields_are_translated_with_their_mnemonics) {
  const desk::menu m = desk::win32_menu(nullptr);
  // An ASSERT, because the lines below index into the vector and must not run on a short one.
  ASSERT_GE(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].label, "~Файл");
  EXPECT_EQ(desk::plain_label(m.items[0].items[0].label), "Обновить список пользователей");
  EXPECT_EQ(m.items[0].items[0].key_hint, "F5");
  const auto pages = desk::preference_pages(desk::prefs_build::pm, "Mervok v2.3");
  EXPECT_EQ(pages[0].major_tab, "~Основные");
  EXPECT_EQ(pages[0].status, "Страница 1 из 3");
  EXPECT_EQ(pages[0].fields[0].label, "Сохранять положение и размер окна");
  EXPECT_EQ(desk::user_info_fields()[1].label, "Состояние");
  // The models are asked for again after the switch: a fresh call has to follow the language set
  // at that moment.
  core::set_language("");
  EXPECT_EQ(desk::user_info_fields()[1].label, "Status");
  EXPECT_EQ(desk::win32_menu(nullptr).items[0].label, "~File");
}

TEST_F(russian_models, sizes_and_times_in_the_language_form) {
  EXPECT_EQ(desk::size_text(1536), "1,5 КБ");
  EXPECT_EQ(app::size_text(1536), "1,5 КБ");
  EXPECT_EQ(desk::size_text(12), "12 Б");
  // 3720 s is one hour (3600) and 120 s, so 2 min.
  EXPECT_EQ(desk::time_left_text(3720), "1 ч 2 мин");
  core::set_language("");
  EXPECT_EQ(desk::size_text(1536), "1.5 KB");
  EXPECT_EQ(app::size_text(1536), "1.5 KB");
}
