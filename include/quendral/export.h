/* Symbol visibility for the public interface of libreg_storage.
 *
 * The library is built with hidden visibility by default; only functions
 * marked REG_EXPORT appear in the dynamic symbol table. */
#ifndef QUENDRAL_EXPORT_H
#define QUENDRAL_EXPORT_H

#if defined(REG_STORAGE_BUILDING) && defined(__GNUC__)
#define REG_EXPORT __attribute__((visibility("default")))
#else
#define REG_EXPORT
#endif

#endif /* QUENDRAL_EXPORT_H */
