#include "security/sealed_ticket.h"

#include <cerrno>

namespace tesk {

namespace {

constexpr size_t kMaxDescriptorSize = 255;

}  // namespace

int SealTicket(fs::ServerKeyType keytype, const fs::Ticket &ticket,
               const TicketCipher &encrypt, std::string *sealed) {
  fs::TicketDescriptor descriptor;
  descriptor.set_keytype(keytype);
  std::string head;
  std::string plain;
  if (!descriptor.SerializeToString(&head) || head.size() > kMaxDescriptorSize ||
      !ticket.SerializeToString(&plain)) {
    return EINVAL;
  }
  std::string encrypted;
  int err = encrypt(keytype, plain, &encrypted);
  if (err != 0) return err;
  sealed->clear();
  sealed->reserve(1 + head.size() + encrypted.size());
  sealed->push_back(static_cast<char>(head.size()));
  sealed->append(head);
  sealed->append(encrypted);
  return 0;
}

int SplitSealedTicket(std::string_view sealed, fs::TicketDescriptor *descriptor,
                      std::string_view *encrypted) {
  if (sealed.empty()) return EINVAL;
  size_t length = static_cast<unsigned char>(sealed[0]);
  if (length == 0 || length > sealed.size() - 1) return EINVAL;
  if (!descriptor->ParseFromArray(sealed.data() + 1, static_cast<int>(length)) ||
      !descriptor->has_keytype()) {
    return EINVAL;
  }
  *encrypted = sealed.substr(1 + length);
  return 0;
}

int SealedTicketKeyType(std::string_view sealed, fs::ServerKeyType *keytype) {
  fs::TicketDescriptor descriptor;
  std::string_view encrypted;
  int err = SplitSealedTicket(sealed, &descriptor, &encrypted);
  if (err == 0) *keytype = descriptor.keytype();
  return err;
}

int OpenSealedTicket(std::string_view sealed, const TicketCipher &decrypt,
                     fs::Ticket *ticket) {
  fs::TicketDescriptor descriptor;
  std::string_view encrypted;
  int err = SplitSealedTicket(sealed, &descriptor, &encrypted);
  if (err != 0) return err;
  std::string plain;
  err = decrypt(descriptor.keytype(), encrypted, &plain);
  if (err != 0) return err;
  return ticket->ParseFromString(plain) ? 0 : EINVAL;
}

void MakeTicketAndKey(const fs::Ticket &ticket, std::string_view sealed,
                      fs::TicketAndKey *out) {
  out->Clear();
  out->set_encryptedticket(sealed.data(), sealed.size());
  if (ticket.has_userkey()) *out->mutable_userkey() = ticket.userkey();
  if (ticket.has_usercreds()) *out->mutable_usercreds() = ticket.usercreds();
  if (ticket.has_expirytime()) out->set_expirytime(ticket.expirytime());
  if (ticket.has_creationtime()) out->set_creationtime(ticket.creationtime());
  if (ticket.has_maxrenewalduration()) {
    out->set_maxrenewalduration(ticket.maxrenewalduration());
  }
  if (ticket.has_canimpersonate()) {
    out->set_canimpersonate(ticket.canimpersonate());
  }
  *out->mutable_ipaddrs() = ticket.ipaddrs();
  *out->mutable_auxidsa() = ticket.auxidsa();
  *out->mutable_auxidsb() = ticket.auxidsb();
  if (ticket.has_auxflaga()) out->set_auxflaga(ticket.auxflaga());
  if (ticket.has_blacklistable()) out->set_blacklistable(ticket.blacklistable());
  if (ticket.has_lastrenewaltime()) {
    out->set_lastrenewaltime(ticket.lastrenewaltime());
  }
  if (ticket.has_auxflagb()) out->set_auxflagb(ticket.auxflagb());
  if (ticket.has_auxflagc()) out->set_auxflagc(ticket.auxflagc());
  *out->mutable_ipv6addrs() = ticket.ipv6addrs();
}

}  // namespace tesk
