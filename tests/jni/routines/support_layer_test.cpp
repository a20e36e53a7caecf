// The support layer's records, writers and readers that no native reaches
// whole: field records built once from the first class that brings them
// (and a member a class lacks left empty), the result writer, fid texts
// and paths, store type names, the fid-object reader. What the natives do
// with them is checked end to end by Jni.SupportLayer.
#include <cstring>

#include "common.pb.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_row_fields.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_support.h"
#include "test_jvm.h"

namespace tesk {
namespace jnitest {
namespace {

using namespace tesk::jni;

class SupportLayer : public JvmTest {};

TEST_F(SupportLayer, RecordsAreBuiltOnceFromTheirClasses) {
  ASSERT_NE(GetGatewaySourceFieldsInfo(env_), nullptr);
  EXPECT_NE(GetIPPortFieldsInfo(env_), nullptr);
  EXPECT_NE(GetDataMaskFieldsInfo(env_), nullptr);
  EXPECT_NE(GetTeskSecurityPolicyFieldsInfo(env_), nullptr);
  EXPECT_EQ(GetGatewaySourceFieldsInfo(env_), GetGatewaySourceFieldsInfo(env_));
  jclass userClass = Class("com/tesk/fs/jni/TeskUserInfo");
  jmethodID make = env_->GetMethodID(userClass, "<init>",
                                     "(Ljava/lang/String;Ljava/lang/String;Z)V");
  ASSERT_NE(make, nullptr);
  jobject user = env_->NewObject(userClass, make, Text("alice"), Text("alice@REALM"), JNI_FALSE);
  EXPECT_NE(GetUGIFieldsInfo(env_, user), nullptr);
  EXPECT_EQ(InitJniGlobalClassRefs(env_), 0);
  EXPECT_NE(JniGlobalClass(GlobalClass::kFsStatus), nullptr);
}

// A get class with some of the members, a put class without "next", a
// tracker class without "jniPtr": the members present are found, the
// missing one stays empty; a tracker record without its handle is none,
// every time.
TEST_F(SupportLayer, RowRecordsOfClassesThatLackMembers) {
  jobject get = New("com/tesk/jnitest/GetRow");
  jobject put = New("com/tesk/jnitest/PutRow");
  jobject tracker = New("com/tesk/jnitest/TrackerWithoutPtr");
  ASSERT_TRUE(get != nullptr && put != nullptr && tracker != nullptr);
  const JniGetFieldsInfo *g = GetJniGetFieldsInfo(env_, get);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->key != nullptr && g->arenaAddr != nullptr && g->isEncodedResult != nullptr);
  EXPECT_EQ(env_->GetLongField(get, g->arenaAddr), 0x123456789abcdefLL);
  EXPECT_EQ(GetJniGetFieldsInfo(env_, get), g) << "built once";
  const JniPutFieldsInfo *p = GetJniPutFieldsInfo(env_, put);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->numCells != nullptr && p->encLimits != nullptr);
  EXPECT_EQ(p->next, nullptr) << "a member its class lacks";
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(GetIndexSyncStateTrackerFieldsInfo(env_, tracker), nullptr);
  EXPECT_EQ(GetIndexSyncStateTrackerFieldsInfo(env_, tracker), nullptr) << "not retried";
}

// -2 is written as 2 with policy 0; 136 with a trail writes it; a fid is
// written whatever the error.
TEST_F(SupportLayer, ResultWriter) {
  jobject result = New("com/tesk/jnitest/ResultHolder");
  ASSERT_NE(result, nullptr);
  SetJniResultError(env_, -2, result, nullptr, nullptr);
  EXPECT_EQ(Int(result, "error"), 2);
  EXPECT_EQ(Int(result, "securityPolicyId"), 0);
  fs::FidMsg fid;
  fid.set_cid(2049);
  fid.set_cinum(16);
  fid.set_uniq(4294967295u);
  SetJniResultErrorAndPolicy(env_, 136, result, strdup("/rest/of/path"), &fid, 7);
  EXPECT_EQ(Int(result, "error"), 136);
  EXPECT_EQ(Int(result, "securityPolicyId"), 7);
  EXPECT_EQ(String(result, "trailpath"), "/rest/of/path");
  EXPECT_EQ(String(result, "fid"), "2049.16.4294967295");
}

TEST_F(SupportLayer, FidTextsAndPaths) {
  struct Text {
    const char *text;
    int result;
    uint32_t cid, cinum, uniq;
  };
  for (const Text &c : {Text{"2049.16.2", 0, 2049, 16, 2},
                        Text{"4000000000.4294967295.7", 0, 4000000000u, 4294967295u, 7},
                        Text{"7.8.9", 0, 7, 8, 9}, Text{"2049.16", 22, 0, 0, 0},
                        Text{"1.2", 22, 0, 0, 0}, Text{"x.1.2", 22, 0, 0, 0},
                        Text{"", 22, 0, 0, 0}, Text{nullptr, 22, 0, 0, 0}}) {
    fs::FidMsg fid;
    EXPECT_EQ(ParseFidText(c.text, &fid), c.result) << (c.text ? c.text : "null");
    if (c.result == 0) {
      EXPECT_EQ(fid.cid(), c.cid);
      EXPECT_EQ(fid.cinum(), c.cinum);
      EXPECT_EQ(fid.uniq(), c.uniq);
    }
  }
  fs::FidMsg parsed;
  const char kByFid[] = "/.tesk::fid::2049.16.2";
  ASSERT_TRUE(ParseFidPath(kByFid, sizeof kByFid - 1, &parsed));
  EXPECT_EQ(parsed.cid(), 2049u);
  EXPECT_EQ(parsed.cinum(), 16u);
  EXPECT_EQ(parsed.uniq(), 2u);
  EXPECT_FALSE(ParseFidPath(kByFid, sizeof kByFid - 3, &parsed)) << "a short fid path";
}

TEST_F(SupportLayer, StoreTypeNames) {
  struct Names {
    int type, sub;
    const char *name;
  };
  for (const Names &n : {Names{1, 4, "FSTInval"}, Names{5, 10, "FSTKvIndexTable"},
                         Names{2, 0, "FSTInval"}, Names{11, 4, "FSTDevChar"}}) {
    EXPECT_STREQ(StoreTypeName(n.type, n.sub), n.name) << n.type << "." << n.sub;
  }
}

// Ids are read unsigned, the offset as 64 bits; a null object gives
// offset -1 and leaves the rest.
TEST_F(SupportLayer, FidObjects) {
  jclass cls = Class("com/tesk/jnitest/FidObject");
  jmethodID make = env_->GetMethodID(cls, "<init>", "(IIIJ)V");
  ASSERT_NE(make, nullptr);
  jobject object = env_->NewObject(cls, make, -1, static_cast<jint>(0x80000000u), 16,
                                   static_cast<jlong>((1LL << 40) + 5));
  JavaFid read;
  JniReadFidObject(env_, object, &read);
  EXPECT_EQ(read.offset, (1LL << 40) + 5);
  EXPECT_EQ(read.cid, 4294967295u);
  EXPECT_EQ(read.cinum, 2147483648u);
  EXPECT_EQ(read.uniq, 16u);
  JavaFid none;
  none.offset = 7;
  none.cid = none.cinum = none.uniq = 7;
  JniReadFidObject(env_, nullptr, &none);
  EXPECT_EQ(none.offset, -1);
  EXPECT_EQ(none.cid + none.cinum + none.uniq, 21u);
}

// A page object's fields as the page natives read them: the page id as 64
// bits, the buffer as a new reference of the direct buffer; no object,
// nothing read.
TEST_F(SupportLayer, PageObjects) {
  jobject page = New("com/tesk/fs/jni/Page");
  ASSERT_NE(page, nullptr);
  jclass cls = env_->GetObjectClass(page);
  jobject buffer = env_->NewDirectByteBuffer(new char[8192], 8192);
  env_->SetObjectField(page, env_->GetFieldID(cls, "bbuf", "Ljava/nio/ByteBuffer;"), buffer);
  env_->SetBooleanField(page, env_->GetFieldID(cls, "isCompressed", "Z"), JNI_TRUE);
  SetInt(page, "validStart", 512);
  SetInt(page, "validLen", 7680);
  SetLong(page, "pageId", (1LL << 40) + 3);
  JavaPage read;
  ASSERT_TRUE(JniReadPageObject(env_, page, &read));
  EXPECT_TRUE(read.compressed);
  EXPECT_EQ(read.validStart, 512);
  EXPECT_EQ(read.validLen, 7680);
  EXPECT_EQ(read.pageId, (1LL << 40) + 3);
  ASSERT_NE(read.buffer, nullptr);
  EXPECT_EQ(env_->GetDirectBufferCapacity(read.buffer), 8192);
  delete[] static_cast<char *>(env_->GetDirectBufferAddress(read.buffer));
  env_->DeleteLocalRef(read.buffer);
  JavaPage none;
  EXPECT_FALSE(JniReadPageObject(env_, nullptr, &none));
}

// The status builders keep 64-bit values whole and absent texts null; a
// block location names each host with its port.
TEST_F(SupportLayer, StatusBuilders) {
  jobject tier = createFileTierStatus(env_, 3, "gw-7", 0x8000000000000001ULL,
                                      0xfffffffffffffffeULL, 1ULL << 40, "all done", 5, 1, 6, 9);
  ASSERT_NE(tier, nullptr);
  EXPECT_EQ(Long(tier, "shaHigh"), static_cast<int64_t>(0x8000000000000001ULL));
  EXPECT_EQ(Long(tier, "shaLow"), -2);
  EXPECT_EQ(Long(tier, "uniq"), 1LL << 40);
  EXPECT_EQ(String(tier, "gw"), "gw-7");
  EXPECT_EQ(String(tier, "msg"), "all done");
  EXPECT_EQ(Int(tier, "last"), 9);
  jobject bare = createFileTierStatus(env_, 0, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(String(bare, "gw"), "<null>");
  EXPECT_EQ(String(bare, "msg"), "<null>");

  jobject space = createJNIFsStatus(env_, 100, 40);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(Long(space, "remaining"), 60);

  char a[] = "a", b[] = "b";
  char *hosts[] = {a, b};
  const uint32_t ports[] = {5660, 5661};
  jobject block = createJNIBlockLocation(env_, hosts, ports, 2, "a", 0, 65536, 2049, 16, 2, 0,
                                         false);
  ASSERT_NE(block, nullptr);
  jclass cls = env_->GetObjectClass(block);
  auto names = static_cast<jobjectArray>(
      env_->GetObjectField(block, env_->GetFieldID(cls, "names", "[Ljava/lang/String;")));
  ASSERT_EQ(env_->GetArrayLength(names), 2);
  const char *expected[] = {"a:5660", "b:5661"};
  for (jsize i = 0; i < 2; ++i) {
    auto name = static_cast<jstring>(env_->GetObjectArrayElement(names, i));
    const char *chars = env_->GetStringUTFChars(name, nullptr);
    EXPECT_STREQ(chars, expected[i]);
    env_->ReleaseStringUTFChars(name, chars);
  }
  EXPECT_EQ(Int(block, "cid"), 2049);
}

}  // namespace
}  // namespace jnitest
}  // namespace tesk
