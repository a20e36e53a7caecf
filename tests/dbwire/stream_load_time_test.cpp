/*
 * Checks the stream path prefix and the shared vocabulary message after initialisation, and that
 * initialising again keeps the same vocabulary object.
 */
#include <gtest/gtest.h>

#include "streams/stream_load_time_values.h"

namespace tesk {
namespace {

TEST(StreamLoadTimeValues, PrefixAndVocabularyCopy) {
  InitStreamLoadTimeValues();
  EXPECT_EQ(StreamPathPrefix(), "/tesk/");
  EXPECT_EQ(StreamPathPrefix().size(), 6u);
  const fs::TolvanInternalDefaults &vocabulary = StreamVocabulary();
  EXPECT_NE(&vocabulary, &fs::TolvanInternalDefaults::default_instance());
  EXPECT_EQ(vocabulary.topicmetafamily(), "topicMeta");
  EXPECT_EQ(vocabulary.keyprefixchar(), 3u);
  EXPECT_EQ(vocabulary.maxpartitions(), 4095);
  // Nothing is set explicitly: the values read above are the schema's defaults.
  EXPECT_EQ(vocabulary.ByteSizeLong(), 0u);
  // Further calls hand out the same objects.
  InitStreamLoadTimeValues();
  EXPECT_EQ(&StreamVocabulary(), &vocabulary);
}

}  // namespace
}  // namespace tesk
