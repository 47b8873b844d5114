/*
 * Keeps one name-to-factory table per kind of client object; registering fills it and creating
 * looks the name up and runs the factory.
 */
#include "db/client_factory.h"

#include <map>

namespace db {
namespace {

template <typename Factory>
std::map<std::string, Factory>& Table() {
  // Built on first use, so registration works even during static initialisation. Each factory type
  // has its own table, so one name can stand in both.
  static std::map<std::string, Factory> table;
  return table;
}

template <typename Factory>
void Register(const std::string& name, Factory factory) {
  if (factory) {
    Table<Factory>()[name] = std::move(factory);
  } else {
    Table<Factory>().erase(name);
  }
}

template <typename Factory>
auto Create(const std::string& name) -> decltype(std::declval<Factory>()()) {
  auto& table = Table<Factory>();
  auto it = table.find(name);
  if (it == table.end()) return nullptr;
  return it->second();
}

}  // namespace

void RegisterConnectionFactory(const std::string& name, ConnectionFactory factory) {
  Register(name, std::move(factory));
}

void RegisterRecordsetFactory(const std::string& name, RecordsetFactory factory) {
  Register(name, std::move(factory));
}

std::unique_ptr<ConnectionClient> CreateConnectionByName(const std::string& name) {
  return Create<ConnectionFactory>(name);
}

std::unique_ptr<RecordsetClient> CreateRecordsetByName(const std::string& name) {
  return Create<RecordsetFactory>(name);
}

}  // namespace db
