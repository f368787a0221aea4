/*
 * Calls the formatters that turn parameter lists, extra parameters, an environment and a type
 * reference into trace text, and compares the strings they return. Fill builds the lists from
 * short text codes, so a case can mix parameters, nulls and objects of another kind. The fakes
 * note calls and deletions in a CallLog, which shows the order of the formatters' questions and
 * whether references are balanced. Lists and references therefore live in inner blocks: inside,
 * nothing may be deleted yet; after the block, the log must show the deletions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QIMBRExtraParameters.h"
#include "QIMFLPTracesServices.h"
#include "QIMListValQIMILumParm_var.h"
#include "QIMNullVarError.h"
#include "support/KnowledgeFakes.h"

namespace {

using qimtest::CallLog;
using qimtest::FakeEnvironment;
using qimtest::FakeParm;
using qimtest::FakeType;
using qimtest::NotAParm;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Strings = std::vector<std::string>;

std::string Text(const QIMUnicodeString& text) { return text.ConvertToChar(); }

// One element of a list: a parameter "label=value", "null", or "other" for
// an object that is not a parameter.
void Fill(QIMListValQIMILumParm_var& list, const Strings& elements,
          CallLog* log) {
  for (const std::string& element : elements) {
    if (element == "null") {
      list.Append(nullptr);
    } else if (element == "other") {
      // The list takes over each new object and deletes it at its own end, so nothing is freed
      // here.
      list.Append(new NotAParm(log));
    } else {
      // An element needs an '=': without one, find() gives npos, npos + 1 wraps to 0, and the
      // whole element would become both label and value. The first '=' splits, so "x= " gives
      // label "x" and a value of one space.
      const std::size_t equals = element.find('=');
      list.Append(new FakeParm(element.substr(0, equals),
                               element.substr(equals + 1), log));
    }
  }
}

TEST(QIMFLPFormattersTest, ExtraParameters) {
  const std::string kHead =
      "BrId [A] BrOperationDetail [D] OperationID [O] BrAttributesValue";
  const struct {
    const char* name;
    bool withList;
    Strings attributes;
    std::string text;
  } kCases[] = {
      {"no attribute list", false, {}, kHead},
      {"empty attribute list", true, {}, kHead},
      {"two parameters", true, {"a=1", "b=2"}, kHead + "[a : 1][b : 2]"},
      {"null in the middle",
       true,
       {"a=1", "null", "c=3"},
       kHead + "[a : 1][c : 3]"},
      {"not a parameter in the middle",
       true,
       {"a=1", "other", "c=3"},
       kHead + "[a : 1][c : 3]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Outlives the block below, because the fakes still write to it while they are destroyed.
    CallLog log;
    {
      QIMBRExtraParameters parameters("A", "D", "O");
      if (c.withList) Fill(parameters.AttributesValues(), c.attributes, &log);
      EXPECT_EQ(c.text, Text(Services::BrParamatersToString(&parameters)));
      // Every temporary reference was released again: the list still holds
      // its objects.
      EXPECT_EQ(Strings{}, log.deleted);
    }
    // The parameters own the list, and it its objects.
    EXPECT_EQ(c.attributes.size() -
                  std::count(c.attributes.begin(), c.attributes.end(), "null"),
              log.deleted.size());
  }
  EXPECT_EQ("NULL", Text(Services::BrParamatersToString(nullptr)));
}

TEST(QIMFLPFormattersTest, ParameterList) {
  // The placeholder depends on the list's size, not on what was printed: an empty list gives "[No
  // Attributes]", while a list holding just a null gives an empty string.
  const struct {
    Strings elements;
    const char* text;
  } kCases[] = {
      {{}, "[No Attributes]"},
      {{"null"}, ""},
      {{"other"}, ""},
      {{"a=1"}, "[a : 1]"},
      {{"a=1", "null", "c=3"}, "[a : 1][c : 3]"},
      {{"a=1", "other", "b=2"}, "[a : 1][b : 2]"},
      {{"=", "x= "}, "[ : ][x :  ]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    QIMListValQIMILumParm_var list;
    Fill(list, c.elements, nullptr);
    EXPECT_EQ(c.text, Text(Services::QIMLumParmListToString(list)));
  }
}

TEST(QIMFLPFormattersTest, AsksLabelThenValueOfEachParameterInTurn) {
  CallLog log;
  QIMBRExtraParameters parameters("A", "D", "O");
  Fill(parameters.AttributesValues(), {"a=1", "other", "b=2"}, &log);
  Services::BrParamatersToString(&parameters);
  EXPECT_EQ((Strings{"label a", "value a", "label b", "value b"}), log.calls);

  // Without this, the first formatter's four entries would still stand before those of the second.
  log.calls.clear();
  Services::QIMLumParmListToString(parameters.AttributesValues());
  EXPECT_EQ((Strings{"label a", "value a", "label b", "value b"}), log.calls);
}

TEST(QIMFLPFormattersTest, ListSizeIsReadBeforeEachElement) {
  QIMListValQIMILumParm_var list;
  // The fake is handed its own list and adds an element while it is being formatted. A loop that
  // took the size beforehand, 1, would stop after "[a : 1]".
  list.Append(new FakeParm("a", "1", nullptr, &list));
  EXPECT_EQ("[a : 1][late : 9]", Text(Services::QIMLumParmListToString(list)));

  QIMBRExtraParameters parameters("A", "D", "O");
  QIMListValQIMILumParm_var& attributes = parameters.AttributesValues();
  attributes.Append(new FakeParm("a", "1", nullptr, &attributes));
  EXPECT_EQ(
      "BrId [A] BrOperationDetail [D] OperationID [O] BrAttributesValue"
      "[a : 1][late : 9]",
      Text(Services::BrParamatersToString(&parameters)));
}

TEST(QIMFLPFormattersTest, HostExceptionsPassThroughAndReferencesAreReleased) {
  CallLog log;
  {
    QIMListValQIMILumParm_var list;
    // The first element is formatted before the second throws, so the exception leaves from the
    // middle of the loop.
    Fill(list, {"a=1", "throw=2"}, &log);
    EXPECT_THROW(Services::QIMLumParmListToString(list), std::runtime_error);
    QIMBRExtraParameters parameters("A", "D", "O");
    Fill(parameters.AttributesValues(), {"throw=3"}, &log);
    EXPECT_THROW(Services::BrParamatersToString(&parameters),
                 std::runtime_error);
    EXPECT_EQ(Strings{}, log.deleted);
  }
  // Locals go in reverse order: the parameters first, with their one "throw", then the list with
  // "a" and "throw".
  EXPECT_EQ((Strings{"throw", "a", "throw"}), log.deleted);
}

TEST(QIMFLPFormattersTest, Environment) {
  EXPECT_EQ("NULL", Text(Services::QIMIAdpEnvironmentToString(nullptr)));
  FakeEnvironment silent("");
  EXPECT_EQ("", Text(Services::QIMIAdpEnvironmentToString(&silent)));
  // The environment appends to the formatter's string: it starts empty.
  FakeEnvironment described("plant A, revision 4");
  EXPECT_EQ("plant A, revision 4",
            Text(Services::QIMIAdpEnvironmentToString(&described)));
}

TEST(QIMFLPFormattersTest, Type) {
  EXPECT_EQ("NULL_var", Text(Services::QIMITypeToString(QIMIType_var())));
  CallLog log;
  {
    const QIMIType_var type(new FakeType("Assembly", &log));
    EXPECT_EQ("Assembly", Text(Services::QIMITypeToString(type)));
    // A reference holding an object that is not a type is null once copied.
    const QIMIType_var other(new NotAParm(&log));
    EXPECT_EQ("NULL_var", Text(Services::QIMITypeToString(other)));
    EXPECT_EQ(Strings{}, log.deleted);
  }
  // `other` was declared last, so its object goes first.
  EXPECT_EQ((Strings{"other", "Assembly"}), log.deleted);
}

TEST(QIMFLPFormattersTest, NullReferenceAccessRaisesTheHostError) {
  const QIMIType_var none;
  EXPECT_THROW(none->GetTypeText(), QIMNullVarError);
  const QIMIType_var notAType(new NotAParm);
  // The reference does hold an object, so a test with ! passes and yet -> throws: ! alone does not
  // show that the object is a type.
  EXPECT_FALSE(!notAType);
  EXPECT_THROW(notAType->GetTypeText(), QIMNullVarError);
  try {
    QIMBaseUnknown_var().operator->();
    // Without this, an access that raised nothing would let the test pass.
    ADD_FAILURE() << "no error raised";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ("use of a null reference (QIMBaseUnknown_var)", error.what());
  }
}

}  // namespace
