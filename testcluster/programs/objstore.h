// The object store of the simulated cluster over one ObjectStoreModel:
// - the location server's object-store program (6001): account create-init
//   (41), create-confirm (42), remove-init (46), remove-confirm (47),
//   bucket lookup (3) and bucket removal (2);
// - procedures of the location server (2345) for object-store volumes:
//   bucket location (313), an account's volume list (315), volume lookup
//   by name (16) and tier lookup (244) for what the model holds;
// - the host-stats volume commands (create, mount, remove): the mount path
//   of a new volume is made as directories of the root volume;
// - the file server's bucket create-finish (28/404).
// Every request must carry credentials (13 otherwise). The location-server
// and host-stats parts extend the existing programs through
// ExtendedProgram, which hands every other call to the program it wraps.
#pragma once

#include <functional>
#include <memory>

#include "testcluster/fs_namespace.h"
#include "testcluster/grix_model.h"
#include "testcluster/objstore_model.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kObjStoreProgramId = 6001;

class Cluster;

// The object store of a cluster, made with the cluster and dropped with it.
ObjectStoreModel &ObjectStoreOf(const Cluster &cluster);
void DropObjectStoreOf(const Cluster &cluster);

class ObjStoreProgram : public ProgramModule {
 public:
  explicit ObjStoreProgram(ObjectStoreModel *model) : model_(model) {}
  int32_t program_id() const override { return kObjStoreProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;

 private:
  ObjectStoreModel *model_;
};

// A served program with extra procedures in front: `extra` answers what it
// knows (true) and leaves the rest to `inner`.
class ExtendedProgram : public ProgramModule {
 public:
  using Extra = std::function<bool(uint16_t procedure, const std::string &request, Answer *)>;
  ExtendedProgram(std::unique_ptr<ProgramModule> inner, Extra extra)
      : inner_(std::move(inner)), extra_(std::move(extra)) {}
  int32_t program_id() const override { return inner_->program_id(); }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override {
    return inner_->ServeStatus(procedure, request, status, answer) ||
           ProgramModule::ServeStatus(procedure, request, status, answer);
  }

 private:
  std::unique_ptr<ProgramModule> inner_;
  Extra extra_;
};

// The extras above, for ExtendedProgram.
bool ServeObjectStoreGrix(ObjectStoreModel *model, uint16_t procedure, const std::string &request,
                          Answer *answer);
bool ServeVolumeCommand(ObjectStoreModel *model, FsNamespace *names, const GrixModel *grix,
                        uint16_t procedure, const std::string &request, Answer *answer);
bool ServeBucketCreateFinish(ObjectStoreModel *model, const FsNamespace *names,
                             uint16_t procedure, const std::string &request, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
