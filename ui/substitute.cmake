# Copies IN to OUT with the maker's site address put in for its token.
# Usage: cmake -DIN=... -DOUT=... -DURL=... -P substitute.cmake
file(READ "${IN}" content)
string(REPLACE "__VEDO_MAKER_SITE_URL__" "${URL}" content "${content}")
file(WRITE "${OUT}.tmp" "${content}")
file(RENAME "${OUT}.tmp" "${OUT}")
