// File-server program (28) of the simulated cluster: attributes, attribute
// changes and path walks over the shared namespace, with the least
// plausible server behaviour. A scripted reply status (Fault::kStatus)
// is answered with that status and nothing else.
#pragma once

#include "testcluster/file_store.h"
#include "testcluster/programs/file_data.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kFileServerProgramId = 28;
constexpr uint16_t kGetattrProc = 1;
constexpr uint16_t kSetattrProc = 2;
constexpr uint16_t kPathWalkPlusProc = 21;
constexpr uint16_t kSetattrSUProc = 125;

class FileServerProgram : public ProgramModule {
 public:
  // `store` (may be null) holds the file data that the data procedures serve.
  explicit FileServerProgram(FsNamespace *names, FileStore *store = nullptr)
      : names_(names), store_(store) {}
  int32_t program_id() const override { return kFileServerProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;
  // Where replies that name a container (a new chunk's) learn what the
  // cluster knows of it; unset, they carry none.
  void SetContainerInfoSource(ContainerInfoSource source) { containers_ = std::move(source); }

 private:
  FsNamespace *names_;
  FileStore *store_;
  ContainerInfoSource containers_;
};

}  // namespace testcluster
}  // namespace tesk
