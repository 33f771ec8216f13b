# json_field(OUT DOCUMENT PATH...): the value at PATH of a JSON document;
# a missing field or a broken document fails the test with the document.
function(json_field out document)
  string(JSON value ERROR_VARIABLE err GET "${document}" ${ARGN})
  if(err)
    message(FATAL_ERROR "JSON: ${err}\n${document}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
