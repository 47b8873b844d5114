// Create-by-name: the stand-in for the component system's object creation.
// The database layer asks for "ADODB.Connection" and "ADODB.Recordset"; what
// it gets is whatever was registered under that name (the ODBC client in
// production, a scripted client in tests), or nothing.
#ifndef HOSTCFG_DB_CLIENT_FACTORY_H_
#define HOSTCFG_DB_CLIENT_FACTORY_H_

#include <functional>
#include <memory>
#include <string>

#include "db/db_client.h"

namespace db {

using ConnectionFactory = std::function<std::unique_ptr<ConnectionClient>()>;
using RecordsetFactory = std::function<std::unique_ptr<RecordsetClient>()>;

/// Registers (or replaces, or with an empty factory removes) the factory for
/// `name`.
void RegisterConnectionFactory(const std::string& name, ConnectionFactory factory);
void RegisterRecordsetFactory(const std::string& name, RecordsetFactory factory);

/// A new object of the class registered under `name`, or null when nothing is
/// registered there or the factory made nothing.
std::unique_ptr<ConnectionClient> CreateConnectionByName(const std::string& name);
std::unique_ptr<RecordsetClient> CreateRecordsetByName(const std::string& name);

}  // namespace db

#endif  // HOSTCFG_DB_CLIENT_FACTORY_H_
