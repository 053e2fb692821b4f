/*
 * Turns a decoded profile report into a Request, and a Request into the exchange's Report, moving
 * the tab and id lists at each step instead of copying them.
 */
#include "host/request.h"

#include <utility>

#include "bridge/json_coding.h"

namespace ovra::host {

// Only callable on an rvalue, because the tabs and both id lists are moved out of the request.
BrowserExtensionBridge::Report Request::report() && {
  BrowserExtensionBridge::Report report;
  report.version = version;
  report.tabs = std::move(tabs);
  report.openTabIDs = std::move(openTabIDs);
  report.closedTabIDs = std::move(closedTabIDs);
  return report;
}

Request decodeRequest(std::string_view body, std::size_t allocated) {
  return requestFrom(json::decodeProfileReportInOnePass(body, allocated));
}

Request requestFrom(json::ProfileReport decoded) {
  Request request;
  request.profile = decoded.profile;
  request.version = decoded.report.version;
  request.tabs = std::move(decoded.report.tabs);
  request.openTabIDs = std::move(decoded.report.openTabIDs);
  request.closedTabIDs = std::move(decoded.report.closedTabIDs);
  return request;
}

// With no buffer size given, the allocated size is the body's own, so no bytes past the body count
// as spare padding.
Request decodeRequest(std::string_view body) { return decodeRequest(body, body.size()); }

}  // namespace ovra::host
