# The rehearsal market: an origin of its own, so that a rehearsal signer's identities and
# backups never share a storage namespace with a production build's, and a market key whose
# private key is published right here, so that anyone can play the market on one machine. Only a
# build configured with ZEL_REHEARSAL (the "rehearsal" preset) trusts this key.
set(ZEL_REHEARSAL_ORIGIN "https://rehearsal.market.zel.example")
set(ZEL_REHEARSAL_MARKET_PUBLIC_KEY
    "03633adb0137acdb48ad0a80b11bccc8489bc1890e998ef1d8b30520fe4b93f3ca")
set(ZEL_REHEARSAL_MARKET_PRIVATE_KEY
    "9cdec59a09a91b2cd39c83853a444222d68d37883f257e9e21f8a98b1caa1a2b")

# A rehearsal build takes the rehearsal market's settings whatever the cache held; any other
# build refuses them, so a build folder switched back from rehearsal cannot keep the key.
function(zel_apply_rehearsal_profile)
  if(ZEL_REHEARSAL)
    set(ZEL_MARKET_ORIGIN "${ZEL_REHEARSAL_ORIGIN}" CACHE STRING "Market origin" FORCE)
    set(ZEL_MARKET_PUBLIC_KEY "${ZEL_REHEARSAL_MARKET_PUBLIC_KEY}" CACHE STRING "Market key" FORCE)
  elseif(ZEL_MARKET_ORIGIN STREQUAL ZEL_REHEARSAL_ORIGIN
         OR ZEL_MARKET_PUBLIC_KEY STREQUAL ZEL_REHEARSAL_MARKET_PUBLIC_KEY)
    message(FATAL_ERROR "Only a rehearsal build (ZEL_REHEARSAL=ON) may use the rehearsal market's "
                        "origin or key; configure a fresh build folder")
  endif()
endfunction()
