#include "ui/archive_texts.h"

std::string ArchiveUnavailable(std::string_view cause) {
  return "Archiwum niedostępne: " + std::string(cause);
}
