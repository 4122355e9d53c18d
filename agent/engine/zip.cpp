/*
 * Puts libzip on top of a Leser. A callback source answers libzip's open, read, seek, tell and
 * stat requests with positioned reads, so the archive is never loaded whole. ZipArchiv holds that
 * source state and the zip handle together in Intern, which keeps the callback's pointer valid for
 * as long as the handle exists. Entries are queried and opened by index. LiesZipMitglied runs the
 * skip, budget and bomb checks on the declared sizes before it reads a member through zipStrom.
 */
#include "agent/engine/zip.h"

#include <zip.h>

#include <algorithm>

#include "agent/engine/archiv.h"
#include "agent/engine/engine.h"

namespace norva::engine {

namespace {

// The archive's bytes for libzip: a seekable read-only source over a Leser.
struct lesQuelle {
  // The reader is borrowed, not owned. pos is the cursor that READ advances and SEEK sets.
  const Leser* ra = nullptr;
  uint64_t groesse = 0;
  uint64_t pos = 0;
  zip_error_t fehler{};
};

// libzip calls this once per source command. On failure it returns -1 and stores the cause in
// q->fehler, which libzip collects later through ZIP_SOURCE_ERROR.
zip_int64_t quellRueckruf(void* nutzer, void* daten, zip_uint64_t laenge, zip_source_cmd_t befehl) {
  auto* q = static_cast<lesQuelle*>(nutzer);
  switch (befehl) {
    case ZIP_SOURCE_OPEN:
      q->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (q->pos >= q->groesse) return 0;
      const uint64_t rest = q->groesse - q->pos;
      // Caps a read at the remaining bytes and at 1 GiB, which keeps the size_t and int64_t casts
      // in range. With groesse 100, pos 90 and a request of 4,096 bytes, n is 10.
      const uint64_t n = std::min<uint64_t>({laenge, rest, uint64_t{1} << 30});
      auto k = q->ra->LiesAn(daten, static_cast<size_t>(n), static_cast<int64_t>(q->pos));
      if (!k.ok()) {
        zip_error_set(&q->fehler, ZIP_ER_READ, 0);
        return -1;
      }
      // Advances by the number of bytes actually read, which can be fewer than n.
      q->pos += *k;
      return static_cast<zip_int64_t>(*k);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      // STAT must fill a whole zip_stat_t. Only the size is marked valid, and it comes from the
      // declared groesse, not from the reader.
      if (laenge < sizeof(zip_stat_t)) {
        zip_error_set(&q->fehler, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(daten);
      zip_stat_init(st);
      st->size = q->groesse;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&q->fehler, daten, laenge);
    case ZIP_SOURCE_FREE:
      // Nothing is freed here because Intern owns the state and finalizes its error in its
      // destructor.
      return 0;  // the state belongs to ZipArchiv
    case ZIP_SOURCE_SEEK: {
      // libzip's helper turns the offset and whence in daten into an absolute position and rejects
      // positions outside 0..groesse.
      zip_int64_t neu = zip_source_seek_compute_offset(q->pos, q->groesse, daten, laenge, &q->fehler);
      if (neu < 0) return -1;
      q->pos = static_cast<uint64_t>(neu);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(q->pos);
    case ZIP_SOURCE_SUPPORTS:
      // Declares the command set of a seekable source, so libzip can seek to the central directory
      // at the end of the archive.
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&q->fehler, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

class zipStrom final : public MitgliedStrom {
 public:
  explicit zipStrom(zip_file_t* f) : f_(f) {}
  // Closing the libzip file here, with copying deleted, means each opened member is closed exactly
  // once.
  ~zipStrom() override { zip_fclose(f_); }
  zipStrom(const zipStrom&) = delete;
  zipStrom& operator=(const zipStrom&) = delete;

  basis::Resultat<size_t> Lies(char* ziel, size_t n) override {
    // zip_fread returns 0 at the end of the member and a negative value on error.
    zip_int64_t k = zip_fread(f_, ziel, n);
    if (k < 0) return basis::Fehler::Neu(std::string("zip: ") + zip_file_strerror(f_));
    return static_cast<size_t>(k);
  }

 private:
  zip_file_t* f_;
};

}  // namespace

struct ZipArchiv::Intern {
  lesQuelle quelle;
  zip_t* za = nullptr;
  // zip_discard closes the archive without writing anything back. The source's error struct is
  // finalized after the handle is gone.
  ~Intern() {
    if (za) zip_discard(za);
    zip_error_fini(&quelle.fehler);
  }
};

ZipArchiv::ZipArchiv(std::unique_ptr<Intern> in) : in_(std::move(in)) {}
ZipArchiv::~ZipArchiv() = default;

basis::Resultat<std::unique_ptr<ZipArchiv>> ZipArchiv::Oeffne(const Leser& ra, int64_t groesse) {
  // Rejects a negative size before it is cast to uint64_t, where it would become a huge length.
  if (groesse < 0) return basis::Fehler::Neu("zip: negative Größe");
  auto in = std::make_unique<Intern>();
  in->quelle.ra = &ra;
  in->quelle.groesse = static_cast<uint64_t>(groesse);
  zip_error_init(&in->quelle.fehler);

  zip_error_t fehler;
  zip_error_init(&fehler);
  // The callback gets a pointer into the heap-allocated Intern. Moving the unique_ptr into
  // ZipArchiv later does not move that memory, so the pointer stays valid.
  zip_source_t* src = zip_source_function_create(quellRueckruf, &in->quelle, &fehler);
  if (!src) {
    std::string t = zip_error_strerror(&fehler);
    zip_error_fini(&fehler);
    return basis::Fehler::Neu("zip: " + t);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &fehler);
  if (!za) {
    // On failure, zip_open_from_source leaves the source with the caller, so it is freed here. On
    // success, za owns it.
    zip_source_free(src);
    std::string t = zip_error_strerror(&fehler);
    zip_error_fini(&fehler);
    return basis::Fehler::Neu("zip: " + t);
  }
  zip_error_fini(&fehler);
  in->za = za;
  return std::unique_ptr<ZipArchiv>(new ZipArchiv(std::move(in)));
}

uint64_t ZipArchiv::Anzahl() const {
  zip_int64_t n = zip_get_num_entries(in_->za, 0);
  // libzip reports failure as a negative count, which is returned here as no entries.
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

basis::Resultat<ZipEintrag> ZipArchiv::Eintrag(uint64_t i) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(in_->za, i, 0, &st) != 0) {
    return basis::Fehler::Neu(std::string("zip: ") + zip_strerror(in_->za));
  }
  ZipEintrag e;
  // Only the fields libzip marks valid are copied; the others keep their defaults of empty or 0.
  if (st.valid & ZIP_STAT_NAME && st.name) e.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) e.groesse = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) e.komprimiert = st.comp_size;
  if (st.valid & ZIP_STAT_COMP_METHOD) e.methode = st.comp_method;
  // libzip reports an encryption method exactly when flag bit 0 is set.
  e.verschluesselt = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  e.ordner = !e.name.empty() && e.name.back() == '/';
  return e;
}

basis::Resultat<std::unique_ptr<MitgliedStrom>> ZipArchiv::OeffneEintrag(uint64_t i) const {
  zip_file_t* f = zip_fopen_index(in_->za, i, 0);
  if (!f) return basis::Fehler::Neu(std::string("zip: ") + zip_strerror(in_->za));
  return std::unique_ptr<MitgliedStrom>(new zipStrom(f));
}

ZipMitglied LiesZipMitglied(const ZipArchiv& za, uint64_t i, archivBudget& budget) {
  auto e = za.Eintrag(i);
  if (!e.ok()) return {};
  return LiesZipMitglied(za, i, *e, budget);
}

ZipMitglied LiesZipMitglied(const ZipArchiv& za, uint64_t i, const ZipEintrag& e, archivBudget& budget) {
  ZipMitglied m;
  if (e.ordner || e.verschluesselt) return m;

  // The member is charged before the size checks, so bombs and oversized entries also use up a
  // member; folders and encrypted entries return above without any charge.
  budget.restMitglieder--;
  if (budget.restMitglieder < 0) {
    m.status = ZipMitgliedStatus::KeinBudget;
    return m;
  }

  const uint64_t u = e.groesse;
  const uint64_t c = e.komprimiert;
  // The ratio test uses integer division and needs a nonzero compressed size. An entry declaring
  // 51 MiB from 1,000 bytes gives a ratio of about 53,000 and is above the size threshold, so it
  // is a Bombe; exactly 50 MiB is not above the threshold and passes.
  if (u > static_cast<uint64_t>(kZipDeklariertGrenze) ||
      (c != 0 && u / c > static_cast<uint64_t>(kZipVerhaeltnis) && u > static_cast<uint64_t>(kZipVerhaeltnisAb))) {
    m.status = ZipMitgliedStatus::Bombe;
    m.grund = std::string(kGrundVerhaeltnis) + e.name;
    return m;
  }
  // Too large to read but not a bomb: the status stays Uebersprungen and no bytes are charged.
  if (u > static_cast<uint64_t>(kMitgliedGrenze)) return m;

  auto strom = za.OeffneEintrag(i);
  if (!strom.ok()) return m;
  MitgliedDaten d = liesMitgliedGenau(**strom, budget, u);
  strom->reset();  // closes the member before its bytes are used
  // For read errors and members that turn out too large, the status stays Uebersprungen and daten
  // stays empty.
  switch (d.status) {
    case Gelesen::Ok:
      m.status = ZipMitgliedStatus::Gelesen;
      m.daten = std::move(d.daten);
      break;
    case Gelesen::Erschoepft:
      m.status = ZipMitgliedStatus::BudgetErschoepft;
      m.grund = budget.grund;
      break;
    case Gelesen::Fehler:
    case Gelesen::ZuGross:
      break;
  }
  return m;
}

}  // namespace norva::engine
