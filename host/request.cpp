#include "host/request.h"

#include "bridge/internal/json_reader.h"

namespace ovra::host {

BrowserExtensionBridge::Report Request::report() && {
  BrowserExtensionBridge::Report report;
  report.version = version;
  report.tabs = std::move(tabs);
  report.openTabIDs = std::move(openTabIDs);
  report.closedTabIDs = std::move(closedTabIDs);
  return report;
}

Request decodeRequest(std::string_view body) {
  namespace reader = json::internal;
  const auto object = reader::readObject(reader::parseDocument(body));
  Request request;
  request.profile = reader::readUuid(reader::requiredMember(object, "profile"));
  request.version = reader::readInt64(reader::requiredMember(object, "version"));
  request.tabs = reader::readTabList(reader::requiredMember(object, "tabs"));
  request.openTabIDs = reader::readOptionalInt64List(object, "openTabIDs");
  request.closedTabIDs = reader::readOptionalInt64List(object, "closedTabIDs");
  return request;
}

}  // namespace ovra::host
