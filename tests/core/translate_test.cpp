/*
 * Checks how the interface language is chosen and how texts are translated. set_language picks a
 * table for the whole process, and tr looks up the English text in it, falling back to that text
 * when nothing fits. Numbered texts follow the chosen language, except through the english_
 * functions. The last tests derive a language code from locale names and from the environment.
 */
#include "core/translate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/texts.h"
#include "core/translations.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "posix_env.h"
#endif

namespace {

// Every test leaves the program in English, as it starts.
struct translate : ::testing::Test {
  ~translate() override { core::set_language(""); }
};

// The list of tables ends with an entry whose code is null; a code that is not in it gives null.
const core::language_table* table_of(const char* code) {
  for (const core::language_table* l = core::language_tables(); l->code; ++l)
    if (std::strcmp(l->code, code) == 0) return l;
  return nullptr;
}

}  // namespace

TEST_F(translate, english_until_a_known_language_is_chosen) {
  const char* english = "--- Online ---";
  // With two char pointers EXPECT_EQ compares addresses: an untranslated text must come back as
  // the very pointer passed in, not as a copy.
  EXPECT_EQ(core::tr(english), english);
  core::set_language("xx");
  EXPECT_EQ(core::language(), "");
  EXPECT_EQ(core::tr(english), english);
  core::set_language("ru");
  EXPECT_EQ(core::language(), "ru");
  EXPECT_STREQ(core::tr(english), "--- В сети ---");
  core::set_language("");
  EXPECT_EQ(core::tr(english), english);
}

TEST_F(translate, every_entry_is_found_and_the_rest_stays_english) {
  // A table out of order would hide entries from the binary search.
  const core::language_table* ru = table_of("ru");
  ASSERT_NE(ru, nullptr);
  // Without this, an empty or nearly empty table would let the loop below pass while checking next
  // to nothing.
  ASSERT_GT(ru->count, 100u);
  core::set_language("ru");
  for (std::size_t i = 0; i < ru->count; ++i)
    EXPECT_STREQ(core::tr(ru->entries[i].english), ru->entries[i].translated)
        << ru->entries[i].english;
  const char* unknown = "A text no one translated";
  EXPECT_EQ(core::tr(unknown), unknown);
  EXPECT_EQ(core::tr(""), std::string());
  EXPECT_EQ(core::tr(std::string("~Cancel")), "~Отмена");
  EXPECT_EQ(core::tr(std::string(unknown)), unknown);
}

TEST_F(translate, numbered_texts_are_shown_translated_and_logged_in_english) {
  core::set_language("ru");
  EXPECT_EQ(core::text_of(core::TEXT_OFFLINE_SEPARATOR), "--- Не в сети ---");
  EXPECT_EQ(core::text(core::TEXT_BIND, 98), "Ошибка bind(): rc = 98\r\nMervok уже запущен?");
  EXPECT_EQ(core::english_text_of(core::TEXT_OFFLINE_SEPARATOR), "--- Offline ---");
  EXPECT_EQ(core::english_text(core::TEXT_LOG_HEADER, 1, 2, 2026, 3, 4, 5),
            "\r\nMervok log started 01/02/2026 at 03:04:05\r\n");
  // The translation must keep both %s, since fill_text puts the values in by order.
  EXPECT_EQ(core::fill_text(core::tr("%s to %s"), "a.txt", "Ann"), "a.txt для Ann");
}

// The language is the part before the first underscore, dot or at sign, in lower case: EN_us gives
// en and de_DE@euro gives de. C and POSIX name no language, with or without a charset.
TEST(language_choice, locale_names_give_their_language) {
  const struct {
    const char* locale;
    const char* language;
  } cases[] = {
      {"ru_RU.UTF-8", "ru"},
      {"ru", "ru"},
      {"de_DE@euro", "de"},
      {"sr_RS.UTF-8@latin", "sr"},
      {"EN_us", "en"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
  };
  if (plat::is_windows_build()) GTEST_SKIP() << "the locale variables are POSIX's";
  for (const auto& c : cases) EXPECT_EQ(plat::language_of_locale(c.locale), c.language) << c.locale;
}

#ifndef _WIN32
TEST(language_choice, lc_all_then_lc_messages_then_lang) {
  test::scoped_env all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
      lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(plat::user_language(), "ru");
  {
    test::scoped_env m("LC_MESSAGES", "de_DE.UTF-8");
    EXPECT_EQ(plat::user_language(), "de");
    // LC_ALL is set, so it decides alone: C gives no language, and neither de from LC_MESSAGES nor
    // ru from LANG is tried instead.
    test::scoped_env a("LC_ALL", "C");
    EXPECT_EQ(plat::user_language(), "");
  }
  test::scoped_env none("LANG", nullptr);
  EXPECT_EQ(plat::user_language(), "");
}
#endif
