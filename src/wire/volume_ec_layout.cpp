#include "wire/volume_ec_layout.h"

namespace tesk {

VolumeEcLayout ReadVolumeEcLayout(const fs::grix::VolumeProperties &props) {
  VolumeEcLayout layout;
  if (props.has_numdatacolumns()) layout.dataColumns = props.numdatacolumns();
  if (props.has_numparitycolumns()) {
    layout.parityColumns = props.numparitycolumns();
  }
  if (props.has_numlocalparitycolumns()) {
    layout.localParityColumns = props.numlocalparitycolumns();
  }
  if (props.has_ecstripedepth()) {
    layout.stripeDepthBytes = static_cast<int64_t>(props.ecstripedepth()) * (1 << 20);
  }
  if (props.has_wiresecurity()) layout.wireSecurity = props.wiresecurity();
  layout.tierId = props.tierprops().tierid();
  return layout;
}

}  // namespace tesk
