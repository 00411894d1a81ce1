// The owning holders of GLib references: each reference is given back exactly once, and a held
// source never runs after its holder ended it.
#include "shell/glib_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

using zelvo::shell::attach_source;
using zelvo::shell::ObjectRef;
using zelvo::shell::SourceRef;

namespace {

// A GLib warning about a reference (a double unref, a destroyed source used) ends the test.
class GlibRef : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
  }
};

guint refs(gpointer object) { return G_OBJECT(object)->ref_count; }

gboolean count_run(gpointer runs) {
  ++*static_cast<int*>(runs);
  return G_SOURCE_CONTINUE;
}

// A few turns of `context`, without waiting (a source that goes on being ready would keep an
// "until nothing is ready" loop turning for ever).
void turn(GMainContext* context) {
  for (int i = 0; i < 5; ++i) g_main_context_iteration(context, FALSE);
}

}  // namespace

TEST_F(GlibRef, AnObjectIsReleasedOnceByWhicheverHolderHasItLast) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(object);  // the test's own, to watch the count
  {
    ObjectRef<GObject> first(object);
    EXPECT_EQ(refs(object), 2u);
    ObjectRef<GObject> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), object);
    ObjectRef<GObject> third;
    third = std::move(second);
    EXPECT_EQ(refs(object), 2u);
    ObjectRef<GObject>& same = third;
    third = std::move(same);
    EXPECT_EQ(third.get(), object) << "a move into itself keeps the object";
  }
  EXPECT_EQ(refs(object), 1u);

  // Assigning to a holder gives back what it held before.
  GObject* other = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(other);
  ObjectRef<GObject> holder(g_object_ref(object));
  holder = ObjectRef<GObject>(other);
  EXPECT_EQ(refs(object), 1u);
  EXPECT_EQ(refs(other), 2u);
  holder.reset();
  holder.reset();
  EXPECT_FALSE(holder);
  EXPECT_EQ(refs(other), 1u);
  g_object_unref(other);
  g_object_unref(object);

  ObjectRef<GObject> none(nullptr);  // a getter that found nothing
  EXPECT_FALSE(none);
}

TEST_F(GlibRef, AnEndedSourceNeverRunsAgainAndIsGivenBack) {
  GMainContext* context = g_main_context_new();
  int runs = 0;
  GSource* source = g_idle_source_new();
  g_source_ref(source);  // the test's own, to look at it after the holder
  {
    SourceRef held = attach_source(source, count_run, &runs, context);
    turn(context);
    EXPECT_GT(runs, 0);
    SourceRef moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_FALSE(g_source_is_destroyed(source));
  }
  EXPECT_TRUE(g_source_is_destroyed(source));
  EXPECT_EQ(source->ref_count, 1u);
  const int before = runs;
  turn(context);
  EXPECT_EQ(runs, before);
  g_source_unref(source);
  g_main_context_unref(context);
}

TEST_F(GlibRef, ASourceMayEndItsHolderFromItsOwnCallback) {
  GMainContext* context = g_main_context_new();
  struct Self {
    SourceRef source;
    int runs = 0;
  } self;
  GSource* source = g_idle_source_new();
  g_source_ref(source);
  self.source = attach_source(
      source,
      +[](gpointer data) {
        auto& s = *static_cast<Self*>(data);
        ++s.runs;
        s.source.reset();
        return G_SOURCE_REMOVE;
      },
      &self, context);
  turn(context);
  turn(context);
  EXPECT_EQ(self.runs, 1);
  EXPECT_FALSE(self.source);
  EXPECT_TRUE(g_source_is_destroyed(source));
  EXPECT_EQ(source->ref_count, 1u);
  g_source_unref(source);
  g_main_context_unref(context);
}
