// The filter list as text: one filter a line, every field named, in the
// characters of the user's locale, for an editor, a script or git. A line is
//
//   to="ALL" from="*" subject="*" match=n/a packet="*" type=personal conferences=none
//
// and reading one back checks every field as the editor's prompts would
// take it, so a list read from text is one the editor could have made.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filterstore/filter_record.h"

// How texts meet the locale: UTF-8 (each byte its code page 437 glyph), or
// another character set through iconv, with \xNN for what it lacks.
struct LocaleCharset {
  bool utf8 = true;
  std::string codeset;  // as nl_langinfo names it
  void* toLocale = nullptr;    // iconv: UTF-8 to codeset
  void* fromLocale = nullptr;  // iconv: codeset to UTF-8
};
// The character set of LC_ALL, LC_CTYPE or LANG.
LocaleCharset OpenLocaleCharset();
// The same for a character set named as nl_langinfo names it.
LocaleCharset OpenCharsetNamed(const std::string& codeset);
void CloseLocaleCharset(LocaleCharset& charset);

// The comment lines that open a dumped list and say its form.
std::string ListTextHead();
// The line of one filter, line end included.
std::string FilterLine(const FilterRecord& record, LocaleCharset& charset);

// What the list on the disk already holds, field by field: a value the
// editor would not take (a first-version list's small letters, a damaged
// type) is taken back when the list already carries it in that field.
struct CarriedValues {
  const std::vector<FilterRecord>* records = nullptr;
  bool gathered = false;
  std::set<std::string> keys;
};
bool Carries(CarriedValues& carried, const std::string& key);

enum class LineKind { Nothing, Filter, Wrong };
// One line of text (without its line end): a comment or blank line is
// Nothing; a filter fills record (the bytes past each text zero); a wrong
// line says why in fault.
LineKind ReadFilterLine(std::string_view line, LocaleCharset& charset, CarriedValues& carried,
                        FilterRecord& record, std::string& fault);
