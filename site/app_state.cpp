/*
 * Implements AppState's text accessors: each getter copies its field through read and each setter
 * moves a new value in through write, both under the one mutex, so a text is only ever seen whole.
 */
#include "site/app_state.h"

#include <utility>

namespace quelmarv {

std::string AppState::read(const std::string& field) const {
  std::scoped_lock lock(mutex_);
  // The copy is made while the lock is still held, so a later write cannot change what the caller
  // got.
  return field;
}

void AppState::write(std::string& field, std::string value) {
  std::scoped_lock lock(mutex_);
  field = std::move(value);
}

std::string AppState::file_id() const {
  return read(file_id_);
}
void AppState::set_file_id(std::string value) {
  write(file_id_, std::move(value));
}
std::string AppState::thunder_link() const {
  return read(thunder_link_);
}
void AppState::set_thunder_link(std::string value) {
  write(thunder_link_, std::move(value));
}
std::string AppState::local_link() const {
  return read(local_link_);
}
void AppState::set_local_link(std::string value) {
  write(local_link_, std::move(value));
}
std::string AppState::file_site() const {
  return read(file_site_);
}
void AppState::set_file_site(std::string value) {
  write(file_site_, std::move(value));
}

}  // namespace quelmarv
