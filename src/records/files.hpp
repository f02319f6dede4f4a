/*
 * Pairs each struct with a declaration that ties its members to JSON keys, which the record engine
 * uses to read and write it. Rows of a listing are held by value in a page, along with a token for
 * the next page. Listing records give every key a default, so a sparse answer still reads, while
 * the content and picked-file records declare their keys without one. The type list at the end
 * matches the instantiations in files.cpp and has to grow with them.
 */
#pragma once

// Files between the interface, the native side and the platform: Drive and OneDrive listings and
// a cloud file's content (read from the platform, written to the interface with every key), and
// the files the user picks (read from command arguments only). Base64 texts are carried as is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

struct DriveFile {
  std::string id;
  std::string name;
  std::string mimeType;
  std::string modifiedTime;
  // Starts at zero because a plain integer has no value of its own; a row without the key
  // therefore looks the same as an empty file.
  int64_t sizeBytes = 0;
  std::string webViewLink;
  std::string iconLink;
  std::string owner;
};
// With or_default on all eight keys, a row holding only id and name reads with size 0 and empty
// texts instead of being refused.
VANTREL_RECORD(DriveFile, "DriveFile", field("id", &R::id).or_default(), field("name", &R::name).or_default(),
               field("mimeType", &R::mimeType).or_default(),
               field("modifiedTime", &R::modifiedTime).or_default(),
               field("sizeBytes", &R::sizeBytes).or_default(),
               field("webViewLink", &R::webViewLink).or_default(),
               field("iconLink", &R::iconLink).or_default(), field("owner", &R::owner).or_default())

struct DriveFilePage {
  std::vector<DriveFile> files;
  std::string nextPageToken;  // empty on the last page
};
VANTREL_RECORD(DriveFilePage, "DriveFilePage", field("files", &R::files).or_default(),
               field("nextPageToken", &R::nextPageToken).or_default())

struct OneDriveFile {
  std::string id;
  std::string name;
  std::string mimeType;
  std::string modifiedTime;
  int64_t sizeBytes = 0;
  std::string webUrl;
  std::string owner;
};
VANTREL_RECORD(OneDriveFile, "OneDriveFile", field("id", &R::id).or_default(),
               field("name", &R::name).or_default(), field("mimeType", &R::mimeType).or_default(),
               field("modifiedTime", &R::modifiedTime).or_default(),
               field("sizeBytes", &R::sizeBytes).or_default(), field("webUrl", &R::webUrl).or_default(),
               field("owner", &R::owner).or_default())

struct OneDriveFilePage {
  std::vector<OneDriveFile> files;
  std::string nextPageToken;
};
VANTREL_RECORD(OneDriveFilePage, "OneDriveFilePage", field("files", &R::files).or_default(),
               field("nextPageToken", &R::nextPageToken).or_default())

struct CloudFileBytes {
  std::string name;
  std::string contentType;
  // Base64 text is about a third longer than the bytes it stands for: 300 bytes take 400
  // characters.
  std::string contentB64;
};
VANTREL_RECORD(CloudFileBytes, "CloudFileBytes", field("name", &R::name),
               field("contentType", &R::contentType), field("contentB64", &R::contentB64))

struct PickedFile {
  std::string name;
  std::string mime;
  // The key is snake case here, unlike contentB64 above, and has to match the command argument
  // exactly.
  std::string data_b64;
};
VANTREL_RECORD(PickedFile, "PickedFile", field("name", &R::name), field("mime", &R::mime),
               field("data_b64", &R::data_b64))

struct ExampleFile {
  std::string name;
  std::string contentBase64;
  // The one optional member: a missing description reads as none, while name and content have to
  // be there.
  std::optional<std::string> description;
};
VANTREL_RECORD(ExampleFile, "ExampleFile", field("name", &R::name), field("contentBase64", &R::contentBase64),
               field("description", &R::description))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::DriveFile)
VANTREL_RECORD_EXTERN(vantrel::records::DriveFilePage)
VANTREL_RECORD_EXTERN(vantrel::records::OneDriveFile)
VANTREL_RECORD_EXTERN(vantrel::records::OneDriveFilePage)
VANTREL_RECORD_EXTERN(vantrel::records::CloudFileBytes)
VANTREL_RECORD_EXTERN(vantrel::records::PickedFile)
VANTREL_RECORD_EXTERN(vantrel::records::ExampleFile)
