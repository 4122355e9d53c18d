# cmake -DEIN=file -DAUS=out.cpp -DNAME=symbol -DNAMENSRAUM=ns -P einbetten.cmake
# Writes a C++ source that holds the bytes of EIN, in namespace NAMENSRAUM, as
#   extern const unsigned char NAME[]; extern const size_t NAMELaenge;
file(READ ${EIN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR laenge "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${AUS} "// Generated at build time; do not edit.\n#include <cstddef>\n"
  "namespace ${NAMENSRAUM} {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "extern const size_t ${NAME}Laenge = ${laenge};\n}\n")
