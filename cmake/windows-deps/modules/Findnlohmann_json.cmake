# Windows cross build: nlohmann_json is built in this tree (cmake/windows-deps).
if(TARGET nlohmann_json::nlohmann_json)
  set(nlohmann_json_FOUND TRUE)
endif()
