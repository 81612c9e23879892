// Lake table dispatch by format.
#include "platform/columnar/lake/lake_reader.hpp"

#include "platform/columnar/lake/delta/delta_log.hpp"

namespace platform::lake {

Res<LakePlan> read_lake_plan(const std::string& path, const SnapshotChoice& choice) {
  switch (detect_lake_format(path)) {
    case LakeFormat::Delta:
      return delta::read_delta_plan(path, {.version = choice.version,
                                           .timestamp_ms = choice.timestamp_ms});
    case LakeFormat::Iceberg:
      // The Iceberg reader's plan plugs in here.
      return Error::not_supported("Iceberg table '" + path + "': Iceberg tables are not read yet");
    case LakeFormat::None: break;
  }
  return Error::not_found("'" + path + "' is not a Delta Lake or Iceberg table");
}

}  // namespace platform::lake
