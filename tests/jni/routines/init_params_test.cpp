// The client-init parameters read from a Java object. When its class lacks
// a field, the missing field is named in the client's trace and the fields
// the class carries come back 0 or empty (in a process of its own, whose
// field ids no earlier class has set).
#include "config/client_init_params.h"
#include "jni/jni_init_params.h"
#include "support/own_process.h"
#include "support/trace_capture.h"
#include "test_jvm.h"

namespace tesk {
namespace jnitest {
namespace {

class InitParams : public JvmTest {};

TEST_F(InitParams, AClassWithoutAFieldLeavesTheRecordUnfilled) {
  testing::InOwnProcess([this] {
    jobject object = New("com/tesk/jnitest/InitParamsWithoutMost");
    ASSERT_NE(object, nullptr);
    FennClientInitParams params;
    const std::string log = testing_support::TraceOf({TraceModule::Client}, [&] {
      jni::ReadFennClientInitParams(&params, env_, object);
    });
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_NE(log.find("ERROR Client"), std::string::npos) << log;
    EXPECT_NE(log.find("FennClientInitParams: Unable to get dbPutBufSize fieldID from Java"),
              std::string::npos)
        << log;
    EXPECT_FALSE(params.allTrace.has_value()) << "nothing is read";
    EXPECT_FALSE(params.aggregateWrites);
    EXPECT_EQ(params.memPoolSize, 0);
    EXPECT_FALSE(params.shuffleGrixBindings);
  });
}

// The fields the Java object does not carry keep the record's defaults;
// the carried ones take the object's values.
TEST_F(InitParams, FieldsTheJavaObjectLacksKeepTheRecordDefaults) {
  jobject object = New("com/tesk/fs/jni/FennClientInitParams");
  ASSERT_NE(object, nullptr);
  SetInt(object, "numThreadPoolThreads", 7);
  FennClientInitParams params;
  params.numRaThreads = 5;
  params.hardMountExplicit = true;
  jni::ReadFennClientInitParams(&params, env_, object);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(params.numThreadPoolThreads, 7);
  EXPECT_EQ(params.memPoolSize, 2560);
  EXPECT_TRUE(params.hardMount);
  EXPECT_EQ(params.numRaThreads, 0);
  EXPECT_EQ(params.dbTableThresholdSec, 3600);
  EXPECT_EQ(params.fuseShardChunkSize, 2097152);
  EXPECT_EQ(params.javaRaThreadsPerStream, 2);
  EXPECT_TRUE(params.bailoutOnLibraryMismatch);
  EXPECT_TRUE(params.directTieredDataRead);
  EXPECT_EQ(params.asyncRwSlabMaxBufs, 1024);
  EXPECT_FALSE(params.disableScanBackgroundFetch);
  EXPECT_EQ(params.numThreads, 0);
  EXPECT_FALSE(params.rpcTimeoutExplicit);
  EXPECT_FALSE(params.hardMountExplicit);
}

}  // namespace
}  // namespace jnitest
}  // namespace tesk
