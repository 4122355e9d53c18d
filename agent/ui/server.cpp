#include "agent/ui/server.h"

namespace norva::ui {

struct Server::Innen {
  Kern& kern;
  std::string lokal;
  std::string admin;
  Optionen opt;
  std::string adresse;
};

Server::Server(Kern& kern, std::string lokal, std::string admin, Optionen o)
    : d_(new Innen{kern, std::move(lokal), std::move(admin), std::move(o), ""}) {
  d_->adresse = "127.0.0.1:" + std::to_string(d_->opt.Port);
}
Server::~Server() = default;

std::unique_ptr<Server> Server::Neu(Kern& kern, std::string lokal, std::string admin, Optionen o) {
  return std::unique_ptr<Server>(new Server(kern, std::move(lokal), std::move(admin), std::move(o)));
}

const std::string& Server::Adresse() const { return d_->adresse; }

basis::Status Server::Lauf(const basis::Kontext& ctx) {
  ctx.WarteEnde();
  return basis::Status::Ok();
}

std::string Server::NeuerCode(std::chrono::seconds) { return ""; }

}  // namespace norva::ui
