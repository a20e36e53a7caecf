/*
 * Builds the volume options in a separate string and appends them to the command only if the whole
 * result fits.
 */
#include "wire/account_volume_options.h"

#include "platform/error_numbers.h"

namespace tesk {

int AppendAccountVolumeOptions(const fs::grix::AeObjectStoreProperties &props,
                               size_t capacity, std::string *command) {
  std::string options;
  if (props.has_minreplication()) {
    options += " -minreplication " + std::to_string(props.minreplication());
  }
  if (props.has_replication()) {
    options += " -replication " + std::to_string(props.replication());
  }
  if (props.has_label()) options += " -label " + props.label();
  if (props.has_nslabel()) options += " -nslabel " + props.nslabel();
  if (props.has_topology()) options += " -topology " + props.topology();
  if (props.has_dare()) options += props.dare() ? " -dare true" : " -dare false";
  // Without both scheme numbers, the third number, the erasure-coding topology and its label are
  // dropped as well. Schemes 4 and 2 alone give " -ecscheme 4+2 -ecenable true".
  if (props.has_ecscheme1() && props.has_ecscheme2()) {
    options += " -ecscheme " + std::to_string(props.ecscheme1()) + "+" +
               std::to_string(props.ecscheme2());
    if (props.has_ecscheme3()) options += "+" + std::to_string(props.ecscheme3());
    if (props.has_ectopology()) options += " -ectopology " + props.ectopology();
    if (props.has_eclabel()) options += " -eclabel " + props.eclabel();
    options += " -ecenable true";
  }
  // Equality is refused too, to leave a byte for the NUL: with capacity 100 and a 60-byte command,
  // 39 more bytes fit and 40 do not.
  if (command->size() + options.size() >= capacity) return kInvalid;
  *command += options;
  return 0;
}

}  // namespace tesk
