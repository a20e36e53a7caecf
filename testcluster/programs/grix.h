// The location server (programs 2345 and 2346) over the shared model: one
// module per location-server node. The node that is not master answers 30
// to the procedures only the master serves and to container lookups that
// ask for tiering-gateway information. A status scripted on the
// switchboard (Outcome::Status) replaces the answer's status.
#pragma once

#include "testcluster/grix_model.h"
#include "testcluster/model.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kGrixProgramId = 2345;
constexpr int32_t kGrixS3ProgramId = 2346;

// The container information the location server gives of container `cid`
// (servers, master), serialised; false for a container it does not know.
bool ContainerInfoBytes(const Model &model, const GrixModel &grix, uint32_t cid,
                        std::string *bytes);

class GrixProgram : public ProgramModule {
 public:
  GrixProgram(int32_t program, int grix_index, GrixModel *grix, Model *model,
              std::string cluster_name)
      : program_(program), index_(grix_index), grix_(grix), model_(model),
        cluster_name_(std::move(cluster_name)) {}
  int32_t program_id() const override { return program_; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

 private:
  bool IsMaster() const { return grix_->MasterGrix() == index_; }

  int32_t program_;
  int index_;
  GrixModel *grix_;
  Model *model_;
  std::string cluster_name_;
};

}  // namespace testcluster
}  // namespace tesk
