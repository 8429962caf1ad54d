#!/usr/bin/env python3
"""Writes the demo scenario: a few days of a small German shop (merchant-fulfilled and FBA orders,
order reports, German listings reports, FBA shipments, offers). Flat files in windows-1252.

  make_demo.py                              the demo scenario (scenarios/demo)
  make_demo.py --extra-orders N --out DIR   the same shop with N more merchant orders, e.g. a busy day for
                                            bench_restarts"""
import argparse, json, os

parser = argparse.ArgumentParser()
parser.add_argument("--extra-orders", type=int, default=0)
parser.add_argument("--out")
args = parser.parse_args()
here = os.path.abspath(args.out) if args.out else os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo")
os.makedirs(os.path.join(here, "reports"), exist_ok=True)

seller = {"merchantId": "A2DEMOSELLER01", "marketplaceId": "A1PA6795UKMFR9",
          "accessKeyId": "AKIADEMOACCESSKEY001", "secretAccessKey": "demo-secret-key-for-the-local-sandbox"}

articles = [("10001", "Kaffeebecher Steingut weiß 300 ml", "B00DEMO001", 12.90, 25),
            ("10002", "Teekanne Glas 1,2 l mit Sieb", "B00DEMO002", 24.90, 8),
            ("10003", "Untersetzer Kork 4er-Set", "B00DEMO003", 3.49, 140)]

def addr(name, street, city, plz):
    return {"Name": name, "AddressLine1": street, "City": city, "PostalCode": plz, "CountryCode": "DE",
            "StateOrRegion": ""}

orders = [
  dict(id="302-1000001-1000001", purchase="2024-05-02T08:15:10Z", update="2024-05-02T08:45:10Z", status="Unshipped",
       channel="MFN", buyer="Anna Müller", email="anna.mueller@marketplace.amazon.de", sku="10001", qty=2,
       price=25.80, ship=0.0, item="53000000000011", address=addr("Anna Müller", "Dorfstraße 3", "Köln", "50667")),
  dict(id="302-1000002-1000002", purchase="2024-05-02T10:02:44Z", update="2024-05-03T07:10:00Z", status="Shipped",
       channel="MFN", buyer="Jörg Weiß", email="joerg.weiss@marketplace.amazon.de", sku="10002", qty=1,
       price=24.90, ship=4.90, item="53000000000022", address=addr("Jörg Weiß", "Hauptstraße 17", "München", "80331")),
  dict(id="302-1000003-1000003", purchase="2024-05-03T14:30:00Z", update="2024-05-03T18:00:00Z", status="Shipped",
       channel="AFN", buyer="Eva Schäfer", email="eva.schaefer@marketplace.amazon.de", sku="10003", qty=3,
       price=10.47, ship=0.0, item="53000000000033", address=addr("Eva Schäfer", "Am Markt 1", "Leipzig", "04109")),
  dict(id="302-1000004-1000004", purchase="2024-05-04T09:00:00Z", update="2024-05-05T00:00:01Z", status="Unshipped",
       channel="MFN", buyer="Lukas Groß", email="lukas.gross@marketplace.amazon.de", sku="10001", qty=1,
       price=12.90, ship=0.0, item="53000000000044", address=addr("Lukas Groß", "Ringweg 5", "Hamburg", "20095")),
]

# A busy day: more merchant orders on the report day, spread over its hours.
cities = [("Köln", "50667"), ("Berlin", "10115"), ("Dresden", "01067"), ("Bremen", "28195"), ("Mainz", "55116")]
for n in range(1, args.extra_orders + 1):
    name = "Kundin %d Größe" % n
    city, plz = cities[n % len(cities)]
    minute = 8 * 60 + (n * 7) % (14 * 60)
    orders.append(dict(id="302-2%06d-2%06d" % (n, n), purchase="2024-05-04T%02d:%02d:00Z" % (minute // 60, minute % 60),
                       update="2024-05-04T%02d:%02d:30Z" % (minute // 60, minute % 60), status="Unshipped", channel="MFN",
                       buyer=name, email="kunde%d@marketplace.amazon.de" % n, sku=articles[n % 3][0], qty=1 + n % 3,
                       price=articles[n % 3][3] * (1 + n % 3), ship=0.0 if n % 2 else 4.90,
                       item="54%012d" % n, address=addr(name, "Weg %d" % n, city, plz)))

def order_json(o):
    return {
        "AmazonOrderId": o["id"], "PurchaseDate": o["purchase"], "LastUpdateDate": o["update"],
        "OrderStatus": o["status"], "FulfillmentChannel": o["channel"], "SalesChannel": "Amazon.de",
        "ShipServiceLevel": "Std DE Dom_1", "ShippingAddress": o["address"],
        "OrderTotal": {"CurrencyCode": "EUR", "Amount": "%.2f" % (o["price"] + o["ship"])},
        "NumberOfItemsShipped": o["qty"] if o["status"] == "Shipped" else 0,
        "NumberOfItemsUnshipped": 0 if o["status"] == "Shipped" else o["qty"],
        "PaymentMethod": "Other", "MarketplaceId": seller["marketplaceId"], "BuyerEmail": o["email"],
        "BuyerName": o["buyer"], "ShipmentServiceLevelCategory": "Standard", "OrderType": "StandardOrder",
        "EarliestShipDate": o["purchase"][:10] + "T22:00:00Z", "LatestShipDate": o["purchase"][:10] + "T22:59:59Z",
        "EarliestDeliveryDate": o["purchase"][:10] + "T23:00:00Z", "LatestDeliveryDate": o["purchase"][:10] + "T23:59:59Z",
        "IsBusinessOrder": False, "IsPrime": o["channel"] == "AFN", "IsPremiumOrder": False,
    }

with open(os.path.join(here, "seller.json"), "w") as f:
    json.dump(seller, f, indent=2)
with open(os.path.join(here, "orders.json"), "w") as f:
    json.dump({"orders": [order_json(o) for o in orders]}, f, indent=2, ensure_ascii=False)

# XML order report (merchant-fulfilled orders), UTF-8
msgs = []
for n, o in enumerate([o for o in orders if o["channel"] == "MFN"], 1):
    a = o["address"]
    msgs.append(f"""<Message>
    <MessageID>{n}</MessageID>
    <OrderReport>
        <AmazonOrderID>{o['id']}</AmazonOrderID>
        <AmazonSessionID>{o['id']}</AmazonSessionID>
        <OrderDate>{o['purchase'][:19]}+00:00</OrderDate>
        <OrderPostedDate>{o['purchase'][:19]}+00:00</OrderPostedDate>
        <BillingData>
            <BuyerEmailAddress>{o['email']}</BuyerEmailAddress>
            <BuyerName>{o['buyer']}</BuyerName>
            <BuyerPhoneNumber>0221 555 01{n:02d}</BuyerPhoneNumber>
            <Address>
                <Name>{a['Name']}</Name>
                <AddressFieldOne>{a['AddressLine1']}</AddressFieldOne>
                <City>{a['City']}</City>
                <PostalCode>{a['PostalCode']}</PostalCode>
                <CountryCode>DE</CountryCode>
            </Address>
        </BillingData>
        <FulfillmentData>
            <FulfillmentMethod>Ship</FulfillmentMethod>
            <FulfillmentServiceLevel>Standard</FulfillmentServiceLevel>
            <Address>
                <Name>{a['Name']}</Name>
                <AddressFieldOne>{a['AddressLine1']}</AddressFieldOne>
                <City>{a['City']}</City>
                <PostalCode>{a['PostalCode']}</PostalCode>
                <CountryCode>DE</CountryCode>
            </Address>
        </FulfillmentData>
        <Item>
            <AmazonOrderItemCode>{o['item']}</AmazonOrderItemCode>
            <SKU>{o['sku']}</SKU>
            <Title>{dict((a[0], a[1]) for a in articles)[o['sku']]}</Title>
            <Quantity>{o['qty']}</Quantity>
            <ProductTaxCode>A_GEN_STANDARD</ProductTaxCode>
            <ItemPrice>
               <Component><Type>Principal</Type><Amount currency="EUR">{o['price']:.2f}</Amount></Component>
               <Component><Type>Shipping</Type><Amount currency="EUR">{o['ship']:.2f}</Amount></Component>
               <Component><Type>Tax</Type><Amount currency="EUR">{o['price'] * 19 / 119:.2f}</Amount></Component>
               <Component><Type>ShippingTax</Type><Amount currency="EUR">{o['ship'] * 19 / 119:.2f}</Amount></Component>
            </ItemPrice>
            <ItemFees>
               <Fee><Type>Commission</Type><Amount currency="EUR">-{o['price'] * 0.15:.2f}</Amount></Fee>
            </ItemFees>
        </Item>
    </OrderReport>
</Message>""")
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<AmazonEnvelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
       'xsi:noNamespaceSchemaLocation="amzn-envelope.xsd">\n  <Header>\n    <DocumentVersion>1.01</DocumentVersion>\n'
       f'    <MerchantIdentifier>{seller["merchantId"]}</MerchantIdentifier>\n  </Header>\n  <MessageType>OrderReport</MessageType>\n'
       + "\n".join(msgs) + "\n</AmazonEnvelope>\n")
with open(os.path.join(here, "reports", "orders.xml"), "w", encoding="utf-8") as f:
    f.write(xml)

def tsv(name, header, rows):
    text = "\r\n".join("\t".join(str(c) for c in r) for r in [header] + rows) + "\r\n"
    with open(os.path.join(here, "reports", name), "wb") as f:
        f.write(text.encode("cp1252"))

flat_header = ["order-id", "order-item-id", "purchase-date", "payments-date", "buyer-email", "buyer-name",
               "buyer-phone-number", "sku", "product-name", "quantity-purchased", "currency", "item-price", "item-tax",
               "shipping-price", "shipping-tax", "ship-service-level", "recipient-name", "ship-address-1",
               "ship-address-2", "ship-address-3", "ship-city", "ship-state", "ship-postal-code", "ship-country",
               "ship-phone-number", "delivery-start-date", "delivery-end-date", "delivery-time-zone",
               "delivery-Instructions", "sales-channel", "is-business-order", "purchase-order-number",
               "price-designation", "is-prime"]
titles = dict((a[0], a[1]) for a in articles)
flat_rows = []
for o in orders:
    if o["channel"] != "MFN":
        continue
    a = o["address"]
    p = o["purchase"][:19] + "+00:00"
    flat_rows.append([o["id"], o["item"], p, p, o["email"], o["buyer"], "", o["sku"], titles[o["sku"]], o["qty"], "EUR",
                      "%.2f" % o["price"], "%.2f" % (o["price"] * 19 / 119), "%.2f" % o["ship"],
                      "%.2f" % (o["ship"] * 19 / 119), "Standard", a["Name"], a["AddressLine1"], "", "", a["City"], "",
                      a["PostalCode"], "DE", "", "", "", "", "", "Amazon.de", "false", "", "", "false"])
tsv("flat-orders.txt", flat_header, flat_rows)

all_header = ["amazon-order-id", "merchant-order-id", "purchase-date", "last-updated-date", "order-status",
              "fulfillment-channel", "sales-channel", "order-channel", "url", "ship-service-level", "product-name", "sku",
              "asin", "item-status", "quantity", "currency", "item-price", "item-tax", "shipping-price", "shipping-tax",
              "gift-wrap-price", "gift-wrap-tax", "item-promotion-discount", "ship-promotion-discount", "ship-city",
              "ship-state", "ship-postal-code", "ship-country", "promotion-ids", "is-business-order",
              "purchase-order-number", "price-designation"]
asins = dict((a[0], a[2]) for a in articles)
all_rows = [[o["id"], "", o["purchase"][:19] + "+00:00", o["update"][:19] + "+00:00", o["status"],
             "Amazon" if o["channel"] == "AFN" else "Merchant", "Amazon.de", "", "", "Standard", titles[o["sku"]],
             o["sku"], asins[o["sku"]], o["status"], o["qty"], "EUR", "%.2f" % o["price"], "%.2f" % (o["price"] * 19 / 119),
             "%.2f" % o["ship"], "%.2f" % (o["ship"] * 19 / 119), "", "", "", "", o["address"]["City"], "",
             o["address"]["PostalCode"], "DE", "", "false", "", ""] for o in orders]
tsv("all-orders.txt", all_header, all_rows)

fba_header = ["amazon-order-id", "merchant-order-id", "shipment-id", "shipment-item-id", "amazon-order-item-id",
              "merchant-order-item-id", "purchase-date", "payments-date", "shipment-date", "reporting-date",
              "buyer-email", "buyer-name", "buyer-phone-number", "sku", "product-name", "quantity-shipped", "currency",
              "item-price", "item-tax", "shipping-price", "shipping-tax", "gift-wrap-price", "gift-wrap-tax",
              "ship-service-level", "recipient-name", "ship-address-1", "ship-address-2", "ship-address-3", "ship-city",
              "ship-state", "ship-postal-code", "ship-country", "ship-phone-number", "bill-address-1", "bill-address-2",
              "bill-address-3", "bill-city", "bill-state", "bill-postal-code", "bill-country",
              "item-promotion-discount", "ship-promotion-discount", "carrier", "tracking-number",
              "estimated-arrival-date", "fulfillment-center-id", "fulfillment-channel", "sales-channel"]
fba_rows = []
for o in orders:
    if o["channel"] != "AFN":
        continue
    a = o["address"]
    p = o["purchase"][:19] + "+00:00"
    fba_rows.append([o["id"], "", "DdemoShip1", "DdemoItem1", o["item"], "", p, p, "2024-05-03T20:00:00+00:00",
                     "2024-05-03T21:00:00+00:00", o["email"], o["buyer"], "", o["sku"], titles[o["sku"]], o["qty"], "EUR",
                     "%.2f" % o["price"], "%.2f" % (o["price"] * 19 / 119), "0.00", "0.00", "0.00", "0.00", "Standard",
                     a["Name"], a["AddressLine1"], "", "", a["City"], "", a["PostalCode"], "DE", "", a["AddressLine1"], "",
                     "", a["City"], "", a["PostalCode"], "DE", "0.00", "0.00", "DHL", "00340434161094000001",
                     "2024-05-05T20:00:00+00:00", "LEJ1", "AFN", "Amazon.de"])
tsv("fba-shipments.txt", fba_header, fba_rows)

# Listings reports with German headers (positions as the English report: seller-sku at 3).
full_header = ["Artikelbezeichnung", "Artikelbeschreibung", "Angebotsnummer", "Händler-SKU", "Preis", "Menge",
               "Erstellungsdatum", "Bild-URL", "Artikel ist Marketplace-Angebot", "Produkt-ID-Typ", "zshop-shipping-fee",
               "Anmerkung zum Angebot", "Artikelzustand", "zshop-category1", "zshop-browse-path",
               "zshop-storefront-feature", "ASIN 1", "ASIN 2", "ASIN 3", "Internationaler Versand", "Expressversand",
               "zshop-boldface", "Produkt-ID", "bid-for-featured-placement", "Hinzufügen-Löschen", "Anzahl Bestellungen",
               "Versender", "Business Price", "Quantity Price Type", "Quantity Lower Bound 1", "Quantity Price 1",
               "Quantity Lower Bound 2", "Quantity Price 2", "Quantity Lower Bound 3", "Quantity Price 3",
               "Quantity Lower Bound 4", "Quantity Price 4", "Quantity Lower Bound 5", "Quantity Price 5",
               "Händlerversandgruppe"]
full_rows = []
for n, (sku, title, asin, price, qty) in enumerate(articles, 1):
    full_rows.append([title, title, "0101DEMO%04d" % n, sku, ("%.2f" % price).replace(".", ","), qty,
                      "15.01.2024 10:2%d:00 MEZ" % n, "", "y", "1", "", "", "11", "", "", "", asin, "", "", "", "",
                      "", asin, "", "", "0", "DEFAULT", "", "", "", "", "", "", "", "", "", "", "", "",
                      "Standardvorlage Amazon"])
tsv("listings-full.txt", full_header, full_rows)
tsv("listings-lite.txt", ["Händler-SKU", "Menge", "Preis", "Produkt-ID"],
    [[sku, qty, ("%.2f" % price).replace(".", ","), asin] for sku, _, asin, price, qty in articles])
tsv("listings-liter.txt", ["Händler-SKU", "Menge"], [[sku, qty] for sku, _, _, _, qty in articles])

reports = [
    {"ReportId": "11000000001", "ReportType": "_GET_ORDERS_DATA_", "AvailableDate": "2024-05-04T10:00:00+00:00", "file": "reports/orders.xml"},
    {"ReportId": "11000000002", "ReportType": "_GET_FLAT_FILE_ORDERS_DATA_", "AvailableDate": "2024-05-04T10:05:00+00:00", "file": "reports/flat-orders.txt"},
    {"ReportId": "11000000003", "ReportType": "_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_", "AvailableDate": "2024-05-04T10:10:00+00:00", "file": "reports/all-orders.txt"},
    {"ReportId": "11000000004", "ReportType": "_GET_MERCHANT_LISTINGS_DATA_", "AvailableDate": "2024-05-04T06:00:00+00:00", "file": "reports/listings-full.txt"},
    {"ReportId": "11000000005", "ReportType": "_GET_MERCHANT_LISTINGS_DATA_LITE_", "AvailableDate": "2024-05-04T06:10:00+00:00", "file": "reports/listings-lite.txt"},
    {"ReportId": "11000000006", "ReportType": "_GET_MERCHANT_LISTINGS_DATA_LITER_", "AvailableDate": "2024-05-04T06:20:00+00:00", "file": "reports/listings-liter.txt"},
    {"ReportId": "11000000007", "ReportType": "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", "AvailableDate": "2024-05-04T07:00:00+00:00", "file": "reports/fba-shipments.txt"},
]
for r in reports:
    r["Acknowledged"] = False
with open(os.path.join(here, "reports.json"), "w") as f:
    json.dump({"reports": reports, "requestedReportDelaySeconds": 120,
               "requestable": {"_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_": "reports/fba-shipments.txt",
                               "_GET_MERCHANT_LISTINGS_DATA_": "reports/listings-full.txt",
                               "_GET_MERCHANT_LISTINGS_DATA_LITE_": "reports/listings-lite.txt",
                               "_GET_MERCHANT_LISTINGS_DATA_LITER_": "reports/listings-liter.txt"}}, f, indent=2)

with open(os.path.join(here, "offers.json"), "w") as f:
    json.dump({"10001": [{"listingPrice": "11.99", "shipping": "0.00", "condition": "New", "fulfillmentChannel": "Amazon", "feedbackCount": 1520}],
               "10002": [{"listingPrice": "22.50", "shipping": "3.90", "condition": "New", "fulfillmentChannel": "Merchant", "feedbackCount": 310},
                         {"listingPrice": "23.99", "shipping": "0.00", "condition": "New", "fulfillmentChannel": "Amazon", "feedbackCount": 5000}],
               "10003": []}, f, indent=2)
with open(os.path.join(here, "sandbox.json"), "w") as f:
    json.dump({"throttling": False, "ordersPageSize": 100, "shiftDatesToToday": "2024-05-05"}, f, indent=2)
