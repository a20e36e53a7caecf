// The client-init parameters read from a Java object whose class lacks a
// field: the missing field is named in the client's trace, and the record
// comes back with every value 0 or empty. In a process of its own, whose
// field ids no earlier class has set.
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

}  // namespace
}  // namespace jnitest
}  // namespace tesk
