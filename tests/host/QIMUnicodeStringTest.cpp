/*
 * Checks QIMUnicodeString, and briefly QIMString, as values: copying, moving, appending, comparing
 * and printing numbers into them. Text is kept inline while short and on the heap when longer, so
 * the tests use lengths on both sides of that border. Null text counts as empty. BuildFromNum
 * takes a printf format and refuses one that doesn't suit the number, leaving the string as it
 * was.
 */
#include "QIMUnicodeString.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "QIMString.h"

namespace {

// Copies the text, so a result stays valid when the argument is a temporary, and comparisons go by
// content rather than by pointer.
std::string Text(const QIMUnicodeString& s) { return s.ConvertToChar(); }

TEST(QIMUnicodeStringTest, ValueSemanticsAcrossInlineAndHeapTexts) {
  const std::string longText(200, 'x');
  // Five characters for the inline form and 200 for the heap form.
  for (const std::string& text : {std::string("short"), longText}) {
    SCOPED_TRACE(text.size());
    QIMUnicodeString original(text.c_str());
    QIMUnicodeString copy(original);
    // Appends to the copy alone; if both shared one buffer, the original would change as well.
    copy += QIMUnicodeString("!");
    EXPECT_EQ(text, Text(original));
    EXPECT_EQ(text + "!", Text(copy));

    QIMUnicodeString moved(std::move(copy));
    EXPECT_EQ(text + "!", Text(moved));

    // Starts with a long text, so the assignments below must replace existing content, whatever
    // form the new text has.
    QIMUnicodeString target("previous content that is long enough for heap");
    target = std::move(moved);
    EXPECT_EQ(text + "!", Text(target));
    target = original;
    EXPECT_EQ(text, Text(target));
  }
}

// Short texts are copied in place by size class; every length up to past
// the inline room, copied, appended to and replaced by a part of itself.
TEST(QIMUnicodeStringTest, TextsOfEveryShortLength) {
  // The 62 characters are all different, so a byte copied to the wrong place or left out shows up.
  // The lengths run from 0 to 62, and appending doubles them to 124 at most.
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t size = 0; size <= alphabet.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string text = alphabet.substr(0, size);
    const QIMUnicodeString original(text.c_str());
    EXPECT_EQ(text, Text(original));
    QIMUnicodeString copy(original);
    EXPECT_EQ(text, Text(copy));
    copy += original;
    EXPECT_EQ(text + text, Text(copy));
    std::string joined = text;
    joined += "|";
    joined += text;
    EXPECT_EQ(joined, Text(original + "|" + text.c_str()));
    // Overlapping: the text after its first byte, taken from itself.
    QIMUnicodeString tail(text.c_str());
    // The source points into the string's own text, so the copy must cope with the overlap: "abc"
    // becomes "bc", and a single character becomes empty. Length 0 is left out, as + 1 would step
    // past the terminator.
    if (size != 0) tail = tail.ConvertToChar() + 1;
    EXPECT_EQ(size != 0 ? text.substr(1) : "", Text(tail));
  }
}

TEST(QIMUnicodeStringTest, NullTextIsEmpty) {
  // The cast gives the null the type const char*, so this tests the constructor that takes text.
  QIMUnicodeString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ("", Text(fromNull));
  QIMUnicodeString s("abc");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s == "");
  EXPECT_TRUE(s == nullptr);
  EXPECT_EQ("abc", Text(QIMUnicodeString("abc") + nullptr));
}

TEST(QIMUnicodeStringTest, ConcatenationOperators) {
  const QIMUnicodeString message("m");
  EXPECT_EQ(" - m - ", Text(" - " + message + " - "));
  QIMUnicodeString s("ab");
  s += s;  // appending a string to itself
  EXPECT_EQ("abab", Text(s));
  const std::string forty = "0123456789012345678901234567890123456789";
  QIMUnicodeString grown(forty.c_str());
  // The source is the string itself, so its 40 characters must still be readable while the text
  // grows to 80.
  grown += grown;  // and when that moves the text to the heap
  EXPECT_EQ(forty + forty, Text(grown));
  const char* converted = QIMUnicodeString("x");  // conversion operator
  // The pointer is only compared with null, since the temporary it came from ended with the
  // statement before.
  EXPECT_NE(nullptr, converted);
}

TEST(QIMUnicodeStringTest, EqualityAgainstText) {
  EXPECT_TRUE(QIMUnicodeString() == "");
  EXPECT_FALSE(QIMUnicodeString("a") == "");
  EXPECT_TRUE(QIMUnicodeString("héllo") == "héllo");
  EXPECT_FALSE(QIMUnicodeString("ab") == "abc");
}

TEST(QIMUnicodeStringTest, BytesPassThroughUnchanged) {
  // Holds bytes that aren't valid UTF-8, control characters and a tab, but no zero byte before the
  // end, so comparing up to the terminator covers the whole text.
  const char bytes[] = "\xff\xfe\x01\x1b[31m\tend";
  EXPECT_EQ(std::string(bytes), Text(QIMUnicodeString(bytes)));
}

TEST(QIMUnicodeStringTest, BuildFromInt) {
  // The result is the number of characters printed: "#%04X%%" turns 255 into "#00FF%", which is 6,
  // and "n=%-3d|" pads the 9 to three places, again 6.
  const struct {
    int value;
    const char* format;
    int result;
    const char* text;
  } kCases[] = {
      {3, "%d", 1, "3"},
      {-42, "%d", 3, "-42"},
      {INT_MIN, "%d", 11, "-2147483648"},
      {INT_MAX, "%d", 10, "2147483647"},
      {7, "%5d", 5, "    7"},
      {255, "%x", 2, "ff"},
      {255, "#%04X%%", 6, "#00FF%"},
      {65, "%c", 1, "A"},
      {5, "%hhd", 1, "5"},
      {9, "n=%-3d|", 6, "n=9  |"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    // Starts with content, to show that the printed text replaces it and isn't appended.
    QIMUnicodeString s("old");
    EXPECT_EQ(c.result, s.BuildFromNum(c.value, c.format));
    EXPECT_EQ(c.text, Text(s));
  }
}

TEST(QIMUnicodeStringTest, BuildFromDouble) {
  const struct {
    double value;
    const char* format;
    const char* text;
  } kCases[] = {
      {2.5, "%g", "2.5"},
      {1e-10, "%g", "1e-10"},
      {3.0, "%g", "3"},
      {1.0 / 3, "%.3f", "0.333"},
      {-0.5, "%+.1e", "-5.0e-01"},
      {1e300, "%g", "1e+300"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    QIMUnicodeString s;
    s.BuildFromNum(c.value, c.format);
    EXPECT_EQ(c.text, Text(s));
  }
}

TEST(QIMUnicodeStringTest, WideFieldIsPrintedWhole) {
  QIMUnicodeString s;
  // The width of 300 gives 299 blanks and the digit, none of which may be cut off.
  EXPECT_EQ(300, s.BuildFromNum(1, "%300d"));
  EXPECT_EQ(std::string(299, ' ') + "1", Text(s));
}

// Formats that would make printf read arguments that were never passed are
// refused, and the string keeps its content.
TEST(QIMUnicodeStringTest, RefusesFormatsUnfitForTheNumber) {
  // Refused are formats with no conversion or an unfinished one, with two of them, with a '*' that
  // takes an argument of its own, and with a type other than int, such as "%ld", "%f" or "%s".
  const char* const kIntFormats[] = {nullptr, "",    "plain", "%s",   "%d %d",
                                     "%n",    "%*d", "%ld",   "%lld", "%f",
                                     "%",     "%5",  "%p",    "%.*d"};
  for (const char* format : kIntFormats) {
    SCOPED_TRACE(format ? format : "(null)");
    QIMUnicodeString s("kept");
    EXPECT_EQ(-1, s.BuildFromNum(1, format));
    EXPECT_EQ("kept", Text(s));
  }
  // "%Lf" would read a long double and "%d" an int, while only one double is passed.
  const char* const kDoubleFormats[] = {nullptr, "%d", "%Lf",
                                        "%g%g",  "%s", "%hg"};
  for (const char* format : kDoubleFormats) {
    SCOPED_TRACE(format ? format : "(null)");
    QIMUnicodeString s("kept");
    EXPECT_EQ(-1, s.BuildFromNum(1.5, format));
    EXPECT_EQ("kept", Text(s));
  }
}

TEST(QIMStringTest, NarrowStringOperations) {
  QIMString label;
  EXPECT_FALSE(label != "");
  label = "WARNING";
  EXPECT_TRUE(label != "");
  EXPECT_FALSE(label != "WARNING");
  // operator+ builds a new string; the check below shows that label itself still reads "WARNING".
  const QIMString returned = label + "] ";
  EXPECT_STREQ("WARNING] ", returned);
  EXPECT_STREQ("WARNING", label);
  QIMString copy(returned);
  // Assigning null empties the copy and must leave the string it was copied from untouched.
  copy = static_cast<const char*>(nullptr);
  EXPECT_STREQ("", copy);
  EXPECT_STREQ("WARNING] ", returned);
}

}  // namespace
