/*
 * Runs scripted pushes, erases, copies and moves on a TextList and on a plain vector side by side,
 * so that the vector states what the list has to hold. The tables of steps go through apply, which
 * checks the result of a step and updates the model, and the two are compared after each step. A
 * separate test covers the two-phase push, where prepare_push leaves the contents alone and commit
 * makes the text visible.
 */
#include "core/records/control/text_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

// One step on a list and on a vector that models it.
struct Step {
  enum Kind { Push, Erase, Copy, Move } kind;
  std::string text;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void apply(const Step& step, TextList& list, std::vector<std::string>& model) {
  // Taken before either side changes, since both results depend on the earlier state: pushing a
  // held "a" gives false, erasing it gives true.
  const bool held = std::find(model.begin(), model.end(), step.text) != model.end();
  switch (step.kind) {
    case Step::Push:
      EXPECT_EQ(list.push_back(step.text), !held) << step.text;
      if (!held) model.push_back(step.text);
      break;
    case Step::Erase:
      EXPECT_EQ(list.erase(step.text), held) << step.text;
      // The model holds no text twice, because a push of a held one is skipped, so this removes
      // one entry at most.
      std::erase(model, step.text);
      break;
    case Step::Copy: {
      TextList copy(list);
      // The copy dies at the end of this block, so later steps on the list fail if it still leans
      // on the copy's nodes.
      list = copy;  // the copy's index finds its own nodes
      break;
    }
    case Step::Move: {
      TextList moved(std::move(list));
      list = std::move(moved);
      break;
    }
  }
}

TEST(TextListTest, KeepsTheOrderOfTheRestThroughEveryRemoval) {
  const Case cases[] = {
      {"first to last", {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"},
                         {Step::Erase, "a"}, {Step::Erase, "b"}, {Step::Erase, "c"}}},
      {"last to first", {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"},
                         {Step::Erase, "c"}, {Step::Erase, "b"}, {Step::Erase, "a"}}},
      {"middle, then pushed again at the end",
       {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"}, {Step::Erase, "b"},
        {Step::Push, "b"}, {Step::Push, "d"}}},
      {"repeated push and erase of one not held",
       {{Step::Push, "a"}, {Step::Push, "a"}, {Step::Erase, "x"}, {Step::Erase, "a"},
        {Step::Erase, "a"}}},
      {"through a copy and a move",
       {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Copy, ""}, {Step::Erase, "a"},
        {Step::Push, "c"}, {Step::Move, ""}, {Step::Erase, "b"}, {Step::Push, "a"},
        {Step::Copy, ""}, {Step::Erase, "c"}}},
      {"texts past the short-string size",
       {{Step::Push, std::string(40, 'x')}, {Step::Push, std::string(41, 'x')}, {Step::Move, ""},
        {Step::Erase, std::string(40, 'x')}, {Step::Push, std::string(40, 'x')}}},
  };
  for (const Case& c : cases) {
    TextList list;
    std::vector<std::string> model;
    for (const Step& step : c.steps) {
      apply(step, list, model);
      EXPECT_EQ(list, model) << c.name;
      EXPECT_EQ(list.size(), model.size()) << c.name;
      for (const std::string& text : model) EXPECT_TRUE(list.contains(text)) << c.name;
    }
  }
}

TEST(TextListTest, APreparedPushChangesNothingUntilCommitted) {
  TextList list{"a", "b"};
  // Both pushes are prepared before either is committed. The one for the held "a" must add
  // nothing, even at its commit.
  TextList::PreparedPush held = list.prepare_push("a");
  TextList::PreparedPush fresh = list.prepare_push("c");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(list.contains("c"));
  list.commit(std::move(held));
  list.commit(std::move(fresh));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(list.contains("c"));
}

}  // namespace
}  // namespace qel
