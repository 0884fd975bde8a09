#include "site/app_state.h"

#include <utility>

namespace quelmarv {

GbkText AppState::read(const GbkText& field) const {
  std::scoped_lock lock(mutex_);
  return field;
}

void AppState::write(GbkText& field, GbkText value) {
  std::scoped_lock lock(mutex_);
  field = std::move(value);
}

GbkText AppState::file_id() const { return read(file_id_); }
void AppState::set_file_id(GbkText value) { write(file_id_, std::move(value)); }
GbkText AppState::thunder_link() const { return read(thunder_link_); }
void AppState::set_thunder_link(GbkText value) { write(thunder_link_, std::move(value)); }
GbkText AppState::local_link() const { return read(local_link_); }
void AppState::set_local_link(GbkText value) { write(local_link_, std::move(value)); }

}  // namespace quelmarv
