// The client's link to a Java virtual machine: captured once, and a thread
// the machine refuses gets an error instead of ending the process.
#include <gtest/gtest.h>

#include "fs/client/java_vm_link.h"
#include "support/own_process.h"

namespace tesk {
namespace testing_fs {
namespace {

class ScriptedVm : public JavaVmLink {
 public:
  explicit ScriptedVm(int attachError) : attachError_(attachError) {}
  void *AttachCurrentThread(int *error) override {
    ++attaches;
    *error = attachError_;
    return attachError_ == 0 ? this : nullptr;
  }
  int DetachCurrentThread() override { return ++detaches, 0; }
  int attaches = 0;
  int detaches = 0;

 private:
  int attachError_;
};

// In a process of its own: a machine is captured once per process and kept
// for the life of the process.
TEST(JavaVmLinkTest, ARefusedAttachIsAnErrorAndOnlyTheFirstMachineIsKept) {
  testing::InOwnProcess([] {
    int error = -1;
    EXPECT_EQ(AttachThreadToJVM(&error), nullptr);  // nothing captured yet
    EXPECT_EQ(error, 0);
    static ScriptedVm refusing(-3);
    static ScriptedVm other(0);
    SetGlobalJavaVM(&refusing);
    SetGlobalJavaVM(&other);
    EXPECT_EQ(GlobalJavaVM(), &refusing);
    EXPECT_EQ(AttachThreadToJVM(&error), nullptr);
    EXPECT_EQ(error, -3);
    EXPECT_EQ(refusing.attaches, 1);
    EXPECT_EQ(other.attaches, 0);
    DetachThreadFromJVM();
    EXPECT_EQ(refusing.detaches, 1);
  });
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
