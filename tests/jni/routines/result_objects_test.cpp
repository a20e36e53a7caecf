// The result objects the natives build from attribute records, with the
// fields no server reply of the simulated cluster carries (device numbers,
// blocks, the flag of field 36, a file's parent, a volume link's target)
// and the classes a native never passes (one without the constructor, an
// object whose class lacks the fields). What the natives build from
// replies is checked end to end by Jni.ResultObjects.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/inode/inode_table.h"
#include "jni/jni_result_objects.h"
#include "test_jvm.h"

namespace tesk {
namespace jnitest {
namespace {

constexpr uint64_t kSize = (1ULL << 40) + 5;
constexpr uint64_t kChunk = 1ULL << 33;

// A client of cluster "jni.status" that is never opened: its path prefix
// and default text are all the builders read of it.
FennClient *StatusClient() {
  static FennClient *client = new FennClient("jni.status", nullptr);
  return client;
}

// Attribute records by kind: 0 a regular file as a file server describes
// it, 1 a table index, 2 a volume link.
FileAttr StatusAttr(int kind) {
  fs::AttrMsg msg;
  msg.set_type(fs::FTRegular);
  msg.set_mode(0100644);
  msg.set_nlink(3);
  msg.set_uid(geteuid());
  msg.set_gid(getegid());
  msg.set_filesize(kSize);
  msg.set_nblocks(134217729);
  msg.set_compress(true);
  msg.set_compressiontype(2);
  msg.set_chunksize(kChunk);
  msg.mutable_atime()->set_seconds(1700000000);
  msg.mutable_mtime()->set_seconds(1700000001);
  msg.mutable_mtime()->set_tenthmillis(1230);
  msg.mutable_ctime()->set_seconds(1700000002);
  fs::FidMsg *parent = msg.mutable_parent();
  parent->set_cid(2049);
  parent->set_cinum(16);
  parent->set_uniq(2);
  msg.set_replication(3);
  msg.set_major(8);
  msg.set_minor(17);
  msg.set_wiresecurityenabled(true);
  msg.set_flag33(true);
  msg.set_flag36(true);
  msg.set_diskflushenabled(true);
  if (kind == 1) {
    msg.set_type(fs::FTKvstore);
    msg.set_subtype(static_cast<fs::FileSubType>(10));
  }
  if (kind == 2) {
    msg.set_type(fs::FTVolLink);
    msg.mutable_vollinkattr()->set_type(static_cast<fs::VolLinkAttributeType>(1));
  }
  FileAttr attr;
  AttrMsgToFileAttr(msg, &attr);
  attr.fid = PlainFid{4000000000u, 0x80000001u, 4294967295u};
  if (kind == 2) {
    std::strcpy(attr.volLinkName, "vol.a");
    attr.volLinkTarget = PlainFid{3001, 16, 7};
  }
  attr.direntCookie = 0x7fffffff00000001LL;
  return attr;
}

// The open file: size 2^40 + 5, chunk size 2^33, compressed.
Inode *OpenInode() {
  static InodeTable *table = new InodeTable();
  static Inode *inode = [] {
    FileAttr attr;
    attr.type = 1;
    attr.fileSize = kSize;
    attr.chunkSize = kChunk;
    attr.compress = true;
    attr.SetName("open.dat");
    const PlainFid fid{4000000000u, 77, 4294967295u};
    attr.fid = fid;
    return table->CreateOrUpdate(fid, &attr, nullptr, true, false, true, nullptr, false);
  }();
  return inode;
}

class ResultObjects : public JvmTest {
 protected:
  // The client's default text for the time of one build.
  jobject Full(int kind, bool fullPath, const char *link, const char *defaultText) {
    jobject text = defaultText != nullptr ? env_->NewGlobalRef(Text(defaultText)) : nullptr;
    StatusClient()->SetJavaDefaultText(text);
    jobject status = jni::createJNIFileStatus(env_, StatusClient(), Text("/given/path"),
                                              StatusAttr(kind), Class(kStatusClass),
                                              Text("through"), fullPath, "dir/name", link);
    StatusClient()->SetJavaDefaultText(nullptr);
    if (text != nullptr) env_->DeleteGlobalRef(text);
    return status;
  }
  // An open-file attributes object of OpenInode(): the 32-bit ids whole,
  // the 64-bit sizes, the inode's address as the handle.
  void ExpectTheOpenFile(jobject attributes) {
    EXPECT_EQ(Int(attributes, "cid"), static_cast<int32_t>(4000000000u));
    EXPECT_EQ(Int(attributes, "cinum"), 77);
    EXPECT_EQ(Int(attributes, "uniq"), -1);
    EXPECT_EQ(Long(attributes, "filesize"), static_cast<int64_t>(kSize));
    EXPECT_EQ(Long(attributes, "chunksize"), static_cast<int64_t>(kChunk));
    EXPECT_TRUE(Bool(attributes, "compress"));
    EXPECT_EQ(Long(attributes, "filePtr"),
              static_cast<int64_t>(reinterpret_cast<uintptr_t>(OpenInode())));
  }
  static constexpr const char *kStatusClass = "com/tesk/fs/jni/JNIFileStatus";
};

TEST_F(ResultObjects, FileStatusOfEveryAttribute) {
  jobject file = Full(0, false, "link-target", "default-text");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Long(file, "size"), static_cast<int64_t>(kSize));
  EXPECT_TRUE(Bool(file, "isFile") && !Bool(file, "isDir") && !Bool(file, "isTable"));
  EXPECT_EQ(Int(file, "replication"), 3);
  EXPECT_EQ(Long(file, "chunkSize"), static_cast<int64_t>(kChunk));
  EXPECT_EQ(Long(file, "modificationTime"), 1700000001123LL);
  EXPECT_EQ(Long(file, "accessTime"), 1700000000000LL);
  EXPECT_EQ(Long(file, "changeTime"), 1700000002000LL);
  EXPECT_EQ(Short(file, "mode"), static_cast<int16_t>(0100644));
  EXPECT_EQ(String(file, "owner"), getpwuid(geteuid())->pw_name);
  EXPECT_NE(String(file, "group"), "<null>");
  EXPECT_EQ(String(file, "linkText"), "link-target");
  EXPECT_EQ(String(file, "passThrough"), "through");
  EXPECT_EQ(String(file, "path"), "/given/path");
  EXPECT_TRUE(Bool(file, "compressed"));
  EXPECT_EQ(String(file, "compressionName"), "lz4");
  EXPECT_TRUE(Bool(file, "flag36") && Bool(file, "flag33"));
  EXPECT_EQ(Int(file, "cid"), static_cast<int32_t>(4000000000u)) << "all 32 bits";
  EXPECT_EQ(Int(file, "cinum"), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(Int(file, "uniq"), -1);
  EXPECT_EQ(String(file, "volumeName"), "<null>");
  EXPECT_EQ(Int(file, "targetCid") | Int(file, "targetCinum") | Int(file, "targetUniq") |
                Int(file, "volumeLinkType"),
            0);
  EXPECT_TRUE(Bool(file, "wireSecurity") && Bool(file, "diskFlush"));
  EXPECT_EQ(Int(file, "links"), 3);
  EXPECT_EQ(String(file, "fileTypeName"), "FTRegular");
  EXPECT_EQ(Int(file, "parentCid"), 2049);
  EXPECT_EQ(Int(file, "parentCinum"), 16);
  EXPECT_EQ(Int(file, "parentUniq"), 2);
  EXPECT_EQ(Int(file, "deviceMajor"), 8);
  EXPECT_EQ(Int(file, "deviceMinor"), 17);
  EXPECT_EQ(Long(file, "blocks"), 134217729);
  EXPECT_EQ(Long(file, "reserved"), 0);
}

TEST_F(ResultObjects, TablesLinksAndTexts) {
  jobject table = Full(1, true, "", "default-text");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(Bool(table, "isTable") && !Bool(table, "isDir") && !Bool(table, "isFile"));
  EXPECT_EQ(String(table, "storeTypeName"), "FSTKvIndexTable");
  EXPECT_EQ(String(table, "linkText"), "default-text") << "an empty link text";
  EXPECT_EQ(String(table, "path"), "/tesk/jni.status/dir/name");

  jobject link = Full(2, false, nullptr, "default-text");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(String(link, "linkText"), "default-text") << "no link text";
  EXPECT_EQ(String(link, "volumeName"), "vol.a");
  EXPECT_EQ(Int(link, "targetCid"), 3001);
  EXPECT_EQ(Int(link, "targetCinum"), 16);
  EXPECT_EQ(Int(link, "targetUniq"), 7);
  EXPECT_EQ(Int(link, "volumeLinkType"), 1);

  jobject bare = Full(0, false, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(String(bare, "linkText"), "<null>") << "no link and no default text";
}

TEST_F(ResultObjects, LightStatuses) {
  StatusClient()->SetJavaDefaultText(env_->NewGlobalRef(Text("default-text")));
  jobject lite = jni::createJNIFileStatusLite(env_, StatusClient(), Class(kStatusClass),
                                              StatusAttr(0), Text("entry"), "");
  jobject link = jni::createJNIFileStatusLite(env_, StatusClient(), Class(kStatusClass),
                                              StatusAttr(2), Text("entry"), "target");
  env_->DeleteGlobalRef(static_cast<jobject>(StatusClient()->javaDefaultText()));
  StatusClient()->SetJavaDefaultText(nullptr);
  ASSERT_NE(lite, nullptr);
  EXPECT_EQ(String(lite, "path"), "entry");
  EXPECT_EQ(String(lite, "fileTypeName"), "FTRegular");
  EXPECT_TRUE(Bool(lite, "isFile") && !Bool(lite, "isDir"));
  EXPECT_EQ(Int(lite, "uniq"), -1);
  EXPECT_EQ(Long(lite, "modificationTime"), 1700000001123LL);
  EXPECT_EQ(Long(lite, "changeTime"), 1700000002000LL);
  EXPECT_EQ(Long(lite, "cookie"), 0x7fffffff00000001LL) << "the cookie keeps 64 bits";
  EXPECT_EQ(String(lite, "linkText"), "default-text");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(String(link, "linkText"), "target");
}

// A class without the constructor gives null, leaves no exception behind
// and is looked up again on the next call. The builders keep the first
// constructor they find for the process, so this runs first in a process
// of its own (the next test starts it).
TEST_F(ResultObjects, ClassWithoutTheConstructorFirst) {
  if (std::getenv("TESK_JNI_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "run by the next test";
  jclass object = Class("java/lang/Object");
  EXPECT_EQ(jni::createJNIFileStatus(env_, StatusClient(), Text("/p"), StatusAttr(0), object,
                                     nullptr, false, nullptr, nullptr),
            nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(jni::createJNIFileStatusLite(env_, StatusClient(), object, StatusAttr(0), Text("n"),
                                         nullptr),
            nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(jni::createInodeAttr(env_, object, OpenInode()), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_NE(Full(0, false, nullptr, nullptr), nullptr) << "the right class afterwards";
}

TEST(ResultObjectsProcess, ClassWithoutTheConstructor) {
  const std::string command = "TESK_JNI_FRESH_PROCESS=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=ResultObjects.ClassWithoutTheConstructorFirst"
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(ResultObjects, OpenFileAttributes) {
  jclass cls = Class("com/tesk/fs/jni/InodeAttributes");
  EXPECT_EQ(jni::createInodeAttr(env_, cls, nullptr), nullptr) << "no inode";
  jobject made = jni::createInodeAttr(env_, cls, OpenInode());
  ASSERT_NE(made, nullptr);
  ExpectTheOpenFile(made);
}

// An object whose class lacks the fields is left alone (the size still
// comes back); the lookup is made again for the next object.
TEST_F(ResultObjects, FillingObjectsOfEitherClass) {
  jobject other = New("com/tesk/jnitest/TrackerWithoutPtr");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(jni::GetInodeAttrFieldIDs(env_, other, OpenInode()), kSize);
  EXPECT_FALSE(env_->ExceptionCheck());
  jclass cls = Class("com/tesk/fs/jni/InodeAttributes");
  jmethodID make = env_->GetMethodID(cls, "<init>", "(IIIJJZJ)V");
  ASSERT_NE(make, nullptr);
  jobject filled = env_->NewObject(cls, make, 0, 0, 0, jlong{0}, jlong{0}, JNI_FALSE, jlong{0});
  EXPECT_EQ(jni::GetInodeAttrFieldIDs(env_, filled, OpenInode()), kSize);
  ExpectTheOpenFile(filled);
}

}  // namespace
}  // namespace jnitest
}  // namespace tesk
