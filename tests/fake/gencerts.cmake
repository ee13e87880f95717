# Writes the test certificates into OUT_DIR: a test CA, a server certificate
# it issued (IP 127.0.0.1 and the name localhost) with its key, and a second
# CA that issued nothing. Run by the build: cmake -DOPENSSL=... -DOUT_DIR=... -P gencerts.cmake
file(MAKE_DIRECTORY ${OUT_DIR})
set(ext ${OUT_DIR}/server.ext)
file(WRITE ${ext} "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")

function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

set(ec -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
run(req -x509 ${ec} -keyout ${OUT_DIR}/ca.key -out ${OUT_DIR}/ca.pem -days 3650
    -subj "/CN=corvane fake test CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run(req -x509 ${ec} -keyout ${OUT_DIR}/other-ca.key -out ${OUT_DIR}/other-ca.pem -days 3650
    -subj "/CN=corvane fake other CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run(req ${ec} -keyout ${OUT_DIR}/server.key -out ${OUT_DIR}/server.csr -subj "/CN=127.0.0.1")
run(x509 -req -in ${OUT_DIR}/server.csr -CA ${OUT_DIR}/ca.pem -CAkey ${OUT_DIR}/ca.key
    -CAcreateserial -out ${OUT_DIR}/server.pem -days 3650 -extfile ${ext})
file(REMOVE ${OUT_DIR}/server.csr ${ext} ${OUT_DIR}/ca.srl)
