/*
 * Turns a parsed request into the texts a person reads before approving. describeTransfer()
 * chooses the sections by kind: a withdrawal gets address, amount and fee lines, connect gets
 * neither section, and the rest get price lines with a deposit or an outcome. Members are read
 * through memberAt() and rawText(), which throw TypeFailure when one is missing or has the wrong
 * type, so an incomplete request yields no texts at all. Request values meant for display pass
 * through escapeHidden(), which makes invisible characters readable.
 */
#include "zel_escrow_rehearsal/production_transfer_panel_texts.h"

#include <initializer_list>
#include <string_view>

#include "zel_escrow_rehearsal/production_withdrawal.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using Path = std::initializer_list<std::string_view>;

// Format characters include zero-width ones and those that reverse the drawing direction, so a
// text could look different from what is signed.
bool hiddenCharacter(char32_t point) {
  const QChar::Category category = QChar::category(point);
  return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Each UTF-16 unit of a hidden character as \uXXXX, the form the JSON writer uses.
QString escapeHidden(const QString& text, bool keepLineBreaks) {
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype start = i;
    char32_t point = text.at(i).unicode();
    // A pair is joined first because the category belongs to the whole code point. A lone
    // surrogate is neither control nor format and is copied unchanged.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      ++i;
    }
    ++i;
    if (!hiddenCharacter(point) || (keepLineBreaks && point == U'\n')) {
      out.append(QStringView(text).sliced(start, i - start));
      continue;
    }
    for (qsizetype unit = start; unit < i; ++unit) {
      out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(text.at(unit).unicode()), 4, 16,
                                             QLatin1Char('0')));
    }
  }
  return out;
}

// Follows the names inwards, one object per step. The result refers into the given JSON, which
// must outlive it.
const Json& memberAt(const Json& from, Path path) {
  const Json* at = &from;
  for (const std::string_view name : path) {
    if (!at->is_object()) throw TypeFailure("Expected a JSON object.");
    const auto found = at->find(name);
    if (found == at->end()) throw TypeFailure("Missing JSON member.");
    at = &*found;
  }
  return *at;
}

const std::string& rawText(const Json& from, Path path) {
  const Json& value = memberAt(from, path);
  if (!value.is_string()) throw TypeFailure("Expected a JSON text.");
  return value.get_ref<const std::string&>();
}

QString shown(const std::string& text) {
  return visibleText(QString::fromStdString(text));
}

QString textAt(const Json& from, Path path) {
  return shown(rawText(from, path));
}

// Amounts must be JSON texts: "1500" gives "1500 sats", while the number 1500 throws.
QString satsLine(const char* label, const Json& from, Path path) {
  return QString::fromUtf8(label) + textAt(from, path) + QStringLiteral(" sats");
}

TransferReviewTexts::Withdrawal withdrawalLines(const Json& w) {
  TransferReviewTexts::Withdrawal lines;
  // Kept unescaped because the panel compares the pasted address with it; the line below is the
  // escaped form for reading.
  lines.destination = QString::fromStdString(rawText(w, {"destination"}));
  lines.address = QStringLiteral("Receive address: ") + textAt(w, {"destination"});
  lines.amount = satsLine("Receive amount: ", w, {"outputSats"});
  lines.fee = satsLine("Network fee: ", w, {"feeSats"});
  lines.share = withdrawalFeeShare(checks::sats(memberAt(w, {"outputSats"}), kWithdrawalMismatch),
                                   checks::sats(memberAt(w, {"feeSats"}), kWithdrawalMismatch));
  return lines;
}

// Expects the object that holds decision and transaction: the request itself for a spend, its
// payoutRequest member for a resolution.
TransferReviewTexts::Outcome outcomeLines(const Json& payout) {
  TransferReviewTexts::Outcome lines;
  lines.outcome = QStringLiteral("Outcome: ") + textAt(payout, {"decision", "scenario"});
  lines.reason = textAt(payout, {"decision", "reason"});
  lines.fee = satsLine("Network fee: ", payout, {"decision", "networkFeeSats"});
  const Json& outputs = memberAt(payout, {"transaction", "outputs"});
  // Iterating an object would silently walk its values, so anything but an array is refused. An
  // empty array gives no output lines.
  if (!outputs.is_array()) throw TypeFailure("Expected a JSON array.");
  for (const Json& output : outputs) {
    lines.outputs.push_back(textAt(output, {"role"}) + QStringLiteral(" receives ") +
                            textAt(output, {"sats"}) +
                            QStringLiteral(" sats to the agreed signer identity."));
  }
  return lines;
}

// Not usable for connect: its contract is an empty object, so the first price line would throw.
TransferReviewTexts::Amounts amountLines(const ProductionTransfer& transfer) {
  const Json& contract = transfer.contract();
  TransferReviewTexts::Amounts lines;
  lines.price = satsLine("Item price: ", contract, {"sellerPriceSats"});
  lines.reserve = satsLine("Buyer fee reserve: ", contract, {"buyerFeeReserveSats"});
  const std::string& kind = transfer.kind();
  if (kind == "contract" || kind == "funding") {
    lines.deposit = satsLine("Exact deposit: ", contract, {"totalDepositSats"});
  } else if (kind == "spend") {
    lines.outcome = outcomeLines(transfer.request());
  } else if (kind == "resolution") {
    lines.outcome = outcomeLines(memberAt(transfer.request(), {"payoutRequest"}));
  }
  return lines;
}

QString noticeOf(std::string_view kind) {
  if (kind == "withdrawal") {
    return QStringLiteral(
        "This signature authorizes this exact withdrawal to the displayed wallet address.");
  }
  if (kind == "spend") {
    return QStringLiteral(
        "Your signature can spend funds when combined with the other required signer.");
  }
  if (kind == "funding") {
    return QStringLiteral(
        "This authorizes the deposit terms and permanent monitoring. It does not send payment.");
  }
  // Reached by connect, contract and resolution. A new kind that signs a payment needs its own
  // branch above, or this text would be wrong for it.
  return QStringLiteral("This approval does not sign or send a payment.");
}

}  // namespace

TransferReviewTexts describeTransfer(const ProductionTransfer& transfer,
                                     const BuildSettings& settings) {
  TransferReviewTexts texts;
  texts.code = QStringLiteral("Transfer code: ") + QString::fromStdString(transfer.code());
  texts.action = QString::fromStdString(transfer.action());
  texts.title = shown(transfer.title());
  texts.order = QStringLiteral("Order: ") + shown(transfer.orderId());
  texts.role = QStringLiteral("My role: ") + QString::fromStdString(settings.role);
  texts.origin = QString::fromStdString(settings.marketOrigin);
  texts.terms = shown(transfer.terms());
  const std::string& kind = transfer.kind();
  if (kind == "withdrawal") {
    texts.withdrawal = withdrawalLines(memberAt(transfer.request(), {"withdrawal"}));
  } else if (kind != "connect") {
    texts.amounts = amountLines(transfer);
  }
  texts.notice = noticeOf(kind);
  texts.details = visibleJson(displayText(transfer.request()));
  return texts;
}

// Line breaks are escaped too, so a value cannot start a new line that looks like a separate
// field.
QString visibleText(const QString& text) {
  return escapeHidden(text, false);
}

// Line breaks stay because they lay out the JSON; tabs and other hidden characters are still
// escaped.
QString visibleJson(const std::string& displayText) {
  return escapeHidden(QString::fromStdString(displayText), true);
}

}  // namespace zel
