// Short real articles, German and English, that talk about what walls and
// error pages say: cookies and consent, logins, subscriptions, errors and
// status numbers, security checks. Each is a source and must never be taken
// for a wall. Their Markdown is written as the fetcher makes it (title as
// a heading, links as [text](url)), their addresses as such pages have
// them. Used by the detector's test and by sift_bench.
#pragma once

namespace velmora::testing {

struct SiftArticle {
  const char* name;
  const char* url;
  const char* title;
  const char* markdown;
};

inline constexpr SiftArticle kSiftArticles[] = {
    // Cookies and consent.
    {"cookie regulation news", "https://www.tagesnachrichten.example/inland/cookie-banner-verordnung-100.html",
     "Neue Verordnung soll Cookie-Banner eindämmen",
     "# Neue Verordnung soll Cookie-Banner eindämmen\n\n"
     "Stand: 14.03.2026 11:02 Uhr\n\n"
     "Wer im Netz unterwegs ist, kennt das Ritual: Kaum ist eine Seite geladen, verlangt ein Banner eine "
     "Entscheidung über Cookies. Eine Verordnung des Digitalministeriums, die am Mittwoch in Kraft getreten ist, "
     "soll das ändern. Nutzer können ihre Entscheidung künftig einmal bei einem anerkannten Dienst zur "
     "Einwilligungsverwaltung hinterlegen, der sie an teilnehmende Websites weitergibt.\n\n"
     "Verbraucherschützer begrüßen das Ziel, halten die Regeln aber für zu schwach. Die Teilnahme ist für "
     "Seitenbetreiber freiwillig, und niemand ist verpflichtet, die hinterlegte Entscheidung zu übernehmen. "
     "\"Solange ein Klick auf Alle akzeptieren schneller geht als jede andere Wahl, wird sich wenig ändern\", "
     "sagte eine Sprecherin des Bundesverbands der Verbraucherzentralen.\n\n"
     "Datenschutzbehörden hatten zuletzt mehrfach bemängelt, dass die Schaltfläche Alle ablehnen oft erst in "
     "einem zweiten Fenster zu finden ist. Nach Zahlen des Branchenverbands Bitkom klicken rund zwei Drittel der "
     "Nutzer Banner weg, ohne sie zu lesen. Die Verordnung soll in zwei Jahren überprüft werden; bis dahin will "
     "das Ministerium zählen, wie viele Dienste sich anerkennen lassen und wie viele Websites mitmachen."},
    {"city register extract", "https://www.stadt-beispiel.de/buergerservice/melderegisterauskunft",
     "Melderegisterauskunft beantragen",
     "# Melderegisterauskunft beantragen\n\n"
     "Eine einfache Melderegisterauskunft enthält Vor- und Familiennamen, Doktorgrad und die derzeitige Anschrift "
     "einer Person. Sie erhalten sie gegen eine Gebühr von 12 Euro, ohne ein besonderes Interesse darlegen zu "
     "müssen.\n\n"
     "Für eine erweiterte Auskunft, etwa über frühere Anschriften, Geburtsdatum oder Familienstand, müssen Sie "
     "ein berechtigtes Interesse glaubhaft machen, zum Beispiel als Gläubiger oder Erbe. Legen Sie dazu "
     "Unterlagen vor, die Ihren Anspruch belegen.\n\n"
     "Ihre Einwilligung ist nicht erforderlich, wenn jemand eine einfache Auskunft über Sie verlangt. Sie können "
     "aber eine Auskunftssperre beantragen, wenn Ihnen oder einer anderen Person durch die Auskunft eine Gefahr "
     "für Leben, Gesundheit oder persönliche Freiheit droht.\n\n"
     "## Was Sie benötigen\n\n"
     "- Name und letzte bekannte Anschrift der gesuchten Person\n"
     "- bei der erweiterten Auskunft einen Nachweis Ihres Interesses\n\n"
     "Den Antrag stellen Sie online oder im Bürgerbüro am Marktplatz 1. Die Auskunft wird Ihnen in der Regel "
     "innerhalb von drei Werktagen per Post zugestellt."},
    {"consent fine", "https://www.techwire.example/2026/02/regulator-fines-retailer-over-cookie-banner",
     "Regulator fines retailer over cookie banner",
     "# Regulator fines retailer over cookie banner\n\n"
     "*By Sarah Whitfield, February 18, 2026*\n\n"
     "France's data protection authority has fined an online fashion retailer 4 million euros for a cookie "
     "banner that made refusing tracking harder than accepting it.\n\n"
     "Visitors to the site were shown a large \"Accept all\" button, while the option to refuse sat behind a "
     "link labelled \"Settings\" at the bottom of the window. Regulators said a \"Reject all\" choice must be "
     "offered on the first screen and be as easy to use as the button that accepts.\n\n"
     "The company said it had changed the banner in December and would appeal. It is the third fine of its kind "
     "this year."},
    {"deleting cookies", "https://www.verbraucher-beispiel.de/digitale-welt/cookies-loeschen",
     "Cookies löschen: So geht's in Chrome und Firefox",
     "# Cookies löschen: So geht's in Chrome und Firefox\n\n"
     "Cookies sind kleine Dateien, in denen Websites etwa Ihren Warenkorb oder Ihre Anmeldung speichern. Wer "
     "nicht möchte, dass Werbenetzwerke ihn über viele Seiten hinweg wiedererkennen, sollte sie regelmäßig "
     "löschen.\n\n"
     "In Chrome öffnen Sie dazu das Menü mit den drei Punkten, wählen Einstellungen und dann Datenschutz und "
     "Sicherheit. Unter Browserdaten löschen setzen Sie einen Haken bei Cookies und andere Websitedaten. In "
     "Firefox finden Sie die Cookie-Einstellungen ebenfalls unter Datenschutz & Sicherheit.\n\n"
     "Beachten Sie: Nach dem Löschen müssen Sie sich auf vielen Seiten neu anmelden, und Ihre "
     "Datenschutzeinstellungen in Cookie-Bannern werden wieder abgefragt."},
    {"cookie sales", "https://www.foodbusiness.example/markets/cookie-makers-cocoa-prices",
     "Cookie makers squeezed as cocoa hits record",
     "# Cookie makers squeezed as cocoa hits record\n\n"
     "Shares in Europe's largest biscuit and cookie makers fell on Tuesday after cocoa futures in New York "
     "climbed above $11,000 a tonne for the first time. Analysts at one bank cut their forecasts for chocolate "
     "cookie margins by two percentage points and said manufacturers would have to choose between raising "
     "prices and shrinking packs again. Several brands have already reduced chocolate content in their cookies "
     "to contain costs, a practice consumer groups call shrinkflation."},
    {"legitimate interest explainer", "https://www.privacyguide.example/gdpr/legitimate-interest",
     "What counts as a legitimate interest under the GDPR?",
     "# What counts as a legitimate interest under the GDPR?\n\n"
     "Companies do not always need your consent to process personal data. Article 6 of the GDPR lists six legal "
     "bases, and one of them is legitimate interest: a business may use data if it has a genuine reason, the "
     "processing is necessary for it, and your rights do not outweigh it.\n\n"
     "Fraud prevention and network security are typical examples. Direct marketing can be one too, but you may "
     "object at any time, and the company must then stop. Where a site asks for your consent to the use of "
     "tracking cookies, legitimate interest is not a substitute: the ePrivacy rules require consent for them."},

    // Logins and registration.
    {"phishing warning", "https://www.verbraucher-beispiel.de/phishing-radar/sparkasse-sms",
     "Phishing: Gefälschte SMS im Namen der Sparkasse",
     "# Phishing: Gefälschte SMS im Namen der Sparkasse\n\n"
     "Derzeit erhalten viele Menschen SMS, die angeblich von ihrer Sparkasse stammen. Darin heißt es, das "
     "Online-Banking werde gesperrt, wenn man nicht sofort ein neues Sicherheitsverfahren einrichte. Ein Link "
     "führt auf eine täuschend echt nachgebaute Seite, auf der die Betrüger Ihre Zugangsdaten abgreifen.\n\n"
     "So schützen Sie sich: Klicken Sie nicht auf Links in solchen Nachrichten. Geben Sie die Adresse Ihrer "
     "Bank selbst im Browser ein und melden Sie sich an, wie Sie es gewohnt sind. Ihre Bank fragt Sie niemals "
     "per SMS oder E-Mail nach PIN, TAN oder Passwort.\n\n"
     "Haben Sie Ihre Daten bereits eingegeben, rufen Sie den Sperrnotruf 116 116 an und ändern Sie Ihr "
     "Passwort. Erstatten Sie außerdem Anzeige bei der Polizei."},
    {"bank texts", "https://www.dailyledger.example/money/2026/01/bank-warns-fake-login-texts",
     "Bank warns customers over fake 'log in now' texts",
     "# Bank warns customers over fake 'log in now' texts\n\n"
     "One of Britain's largest banks has warned customers not to respond to text messages that tell them their "
     "account has been frozen and urge them to \"log in to your account\" to unlock it.\n\n"
     "The messages link to copies of the bank's website that ask for a username, password and the code from "
     "the customer's card reader. The bank said it would never send a link asking customers to sign in, and "
     "that anyone who had entered details should call the number on the back of their card. Action Fraud "
     "received more than 9,000 reports of such texts in December."},
    {"citizen account help", "https://www.stadt-beispiel.de/buergerservice/buergerkonto-hilfe",
     "Bürgerkonto: Fragen und Antworten",
     "# Bürgerkonto: Fragen und Antworten\n\n"
     "Mit dem Bürgerkonto können Sie viele Anträge der Stadt online stellen, etwa einen Anwohnerparkausweis oder "
     "eine Meldebescheinigung. Sie benötigen dazu ein Konto bei der BundID.\n\n"
     "## Wie melde ich mich an?\n\n"
     "Wählen Sie auf der Antragsseite Anmelden und melden Sie sich mit Benutzername und Passwort oder mit Ihrem "
     "Personalausweis an. Wer die Online-Ausweisfunktion nutzt, kann Anträge mit höherem Vertrauensniveau "
     "stellen.\n\n"
     "## Ich habe mein Passwort vergessen.\n\n"
     "Das Passwort setzen Sie direkt bei der BundID zurück. Die Stadt kann Ihr Passwort weder sehen noch "
     "ändern. Bei Fragen hilft das Bürgertelefon unter 115 montags bis freitags von 8 bis 18 Uhr."},
    {"login help", "https://www.stadtwerke-beispiel.de/service/hilfe-kundenportal",
     "Hilfe zum Kundenportal",
     "# Hilfe zum Kundenportal\n\n"
     "## Passwort vergessen?\n\n"
     "Klicken Sie im Anmeldefenster auf „Passwort vergessen?“ und geben Sie Ihre E-Mail-Adresse ein. Sie "
     "erhalten einen Link, mit dem Sie ein neues Passwort festlegen. Der Link ist 24 Stunden gültig.\n\n"
     "## Was bedeutet „Angemeldet bleiben“?\n\n"
     "Wenn Sie das Kästchen ankreuzen, bleiben Sie auf diesem Gerät 30 Tage angemeldet. Nutzen Sie die Funktion "
     "nicht an öffentlichen Computern.\n\n"
     "## Noch kein Konto?\n\n"
     "Ein Konto legen Sie unter Registrieren mit Ihrer Kundennummer und Ihrer E-Mail-Adresse an. Die "
     "Kundennummer finden Sie oben rechts auf Ihrer Jahresabrechnung."},
    {"repository record", "https://www.ssoar.info/ssoar/handle/document/91234",
     "Homeoffice und Arbeitszufriedenheit",
     "[Startseite](https://www.ssoar.info/ssoar/) [Über SSOAR](https://www.ssoar.info/ssoar/about) "
     "[Publizieren](https://www.ssoar.info/ssoar/publizieren) [Recherche](https://www.ssoar.info/ssoar/discover) "
     "[Sammlungen](https://www.ssoar.info/ssoar/community-list) [Autoren](https://www.ssoar.info/ssoar/browse?type=author) "
     "[Titel](https://www.ssoar.info/ssoar/browse?type=title) [Schlagwörter](https://www.ssoar.info/ssoar/browse?type=subject) "
     "[Neueste Zugänge](https://www.ssoar.info/ssoar/recent) "
     "[Dokumente nach Erscheinungsdatum](https://www.ssoar.info/ssoar/browse?type=dateissued) "
     "[Zeitschriften und Reihen](https://www.ssoar.info/ssoar/journals) [Fachgebiete](https://www.ssoar.info/fg) "
     "[Institutionen](https://www.ssoar.info/inst) [Statistiken zur Nutzung](https://www.ssoar.info/stats) "
     "[Newsletter abonnieren](https://www.ssoar.info/newsletter) [Hilfe zur Suche](https://www.ssoar.info/help) "
     "[Open Access und Urheberrecht](https://www.ssoar.info/oa) [Häufige Fragen](https://www.ssoar.info/faq) "
     "[Kontakt und Impressum](https://www.ssoar.info/k) [Datenschutz](https://www.ssoar.info/ds) "
     "[Barrierefreiheit](https://www.ssoar.info/bf) [English](https://www.ssoar.info/en) "
     "[Anmelden](https://www.ssoar.info/ssoar/login) [Registrieren](https://www.ssoar.info/ssoar/register)\n\n"
     "# Homeoffice und Arbeitszufriedenheit\n\n"
     "Zeitschriftenartikel, 2024, Deutsch\n\n"
     "Der Beitrag untersucht mit Daten des Sozio-oekonomischen Panels der Jahre 2019 bis 2022, wie sich Arbeit "
     "von zu Hause auf die Zufriedenheit von Beschäftigten auswirkt. Wer an zwei bis drei Tagen pro Woche im "
     "Homeoffice arbeitet, ist im Mittel zufriedener als Beschäftigte, die nur im Betrieb oder nur zu Hause "
     "arbeiten."},
    {"register to vote", "https://www.gov.example.uk/register-to-vote", "Register to vote",
     "# Register to vote\n\n"
     "Register by 11:59pm on 18 June to vote in the general election on 4 July.\n\n"
     "Use this service to register to vote in UK elections and referendums. You only need to register once, not "
     "for every election. You will need to register again if you change your name, address or nationality.\n\n"
     "It usually takes about 5 minutes. You will be asked for your National Insurance number, but you can still "
     "register if you do not have one.\n\n"
     "You can register to vote if you are 16 or over in England and Northern Ireland, or 14 or over in Scotland "
     "and Wales. Registering is free, and you do not need an account."},
    {"parental allowance online", "https://www.nachrichten-beispiel.de/politik/elterngeld-online-antrag",
     "Elterngeld künftig nur noch online",
     "# Elterngeld künftig nur noch online\n\n"
     "Eltern sollen Elterngeld von 2027 an nur noch über das Internet beantragen. Das sieht ein Gesetzentwurf "
     "vor, den das Kabinett am Mittwoch beschlossen hat. Die Anmeldung erfolgt über die BundID; Papieranträge "
     "sollen nur noch in Ausnahmefällen angenommen werden. Sozialverbände kritisierten, dass Menschen ohne "
     "Computer oder Ausweis mit Online-Funktion benachteiligt würden. Das Familienministerium verweist auf "
     "Beratungsstellen, die bei der Registrierung helfen sollen."},

    // Subscriptions.
    {"streaming price rise", "https://www.wirtschaft-beispiel.de/medien/streamingdienst-preise",
     "Streamingdienst erhöht die Preise für Abonnenten",
     "# Streamingdienst erhöht die Preise für Abonnenten\n\n"
     "Der Streamingdienst hebt seine Preise in Deutschland erneut an. Für Abonnenten des Standard-Abos steigt "
     "der Monatsbeitrag von 13,99 auf 15,49 Euro, das Premium-Abo kostet künftig 21,99 Euro. Neukunden zahlen "
     "die neuen Preise ab sofort, für bestehende Kunden gelten sie ab dem nächsten Abrechnungszeitraum.\n\n"
     "Wer mit der Erhöhung nicht einverstanden ist, kann sein Abo monatlich kündigen. Das günstigste Abo mit "
     "Werbung bleibt bei 4,99 Euro. Das Unternehmen begründet den Schritt mit höheren Kosten für Filme und "
     "Serien. Analysten rechnen damit, dass andere Anbieter nachziehen."},
    {"about page", "https://www.coastalwatch.example/about", "About Coastal Watch",
     "# About Coastal Watch\n\n"
     "Coastal Watch is an independent newsroom that has reported on fisheries, coastal erosion and offshore "
     "energy in the North Sea region since 2014. Our reporters are based in Aberdeen, Esbjerg and Bremerhaven.\n\n"
     "We are funded by readers. A subscription costs £6 a month and gives unlimited access to our reporting, "
     "our data desk and the weekly newsletter; students can try it free for three months. We take no money "
     "from energy companies or fishing interests.\n\n"
     "Corrections and complaints go to our standards editor. You can subscribe, or cancel a subscription, at "
     "any time on our website."},
    {"subscriber figures", "https://www.mediamarkets.example/news/publisher-digital-subscriptions",
     "Publisher passes one million digital subscribers",
     "# Publisher passes one million digital subscribers\n\n"
     "The country's largest newspaper group said on Thursday it now has more than one million paying digital "
     "subscribers, up 18 percent on a year earlier. Revenue from subscriptions overtook print advertising for "
     "the first time. A subscriber base of that size puts the group ahead of most European rivals, "
     "analysts said. The company plans to raise the price of its premium plan, which gives unlimited access to "
     "all titles, from $12 to $15 a month in April."},
    {"transit pass price", "https://www.nachrichten-beispiel.de/verbraucher/deutschlandticket-preis",
     "Deutschlandticket wird teurer: Was Abonnenten jetzt wissen müssen",
     "# Deutschlandticket wird teurer: Was Abonnenten jetzt wissen müssen\n\n"
     "Das Deutschlandticket kostet vom 1. Januar an 63 statt 58 Euro im Monat. Darauf haben sich die "
     "Verkehrsminister der Länder verständigt. Für Abonnenten ändert sich der Preis automatisch; wer nicht "
     "einverstanden ist, kann sein Abo bis zum 10. eines Monats zum Monatsende kündigen.\n\n"
     "Jobtickets werden weiterhin mit mindestens 25 Prozent vom Arbeitgeber bezuschusst. Studierende mit "
     "Semesterticket zahlen nur den Aufpreis. Die Verkehrsverbünde rechnen damit, dass einige Kunden ihr "
     "Abonnement beenden, erwarten aber keinen Einbruch."},
    {"abortion law", "https://www.capitolreport.example/abortion/state-senate-vote",
     "State Senate passes bill on abortion pills",
     "# State Senate passes bill on abortion pills\n\n"
     "The state Senate voted 21 to 17 on Monday to let pharmacists dispense abortion pills without a doctor's "
     "prescription, starting next month. Patients on the state health plan would get them free, plus a "
     "follow-up visit within a month of treatment. The bill now goes to the House, where leaders have promised "
     "a vote before the session ends. Opponents said they would challenge the law in court if it passes."},

    // Errors and status numbers.
    {"stock market record", "https://www.boersen-beispiel.de/maerkte/wall-street-rekordhoch",
     "Wall Street: S&P 500 schließt auf Rekordhoch",
     "# Wall Street: S&P 500 schließt auf Rekordhoch\n\n"
     "Die US-Börsen haben am Freitag deutlich zugelegt. Der S&P 500 stieg um 0,9 Prozent auf 6.412 Punkte und "
     "schloss so hoch wie nie. Der Dow Jones gewann 0,7 Prozent, der technologielastige Nasdaq 100 legte 1,2 "
     "Prozent zu.\n\n"
     "Auftrieb gaben Daten vom Arbeitsmarkt, die schwächer ausfielen als erwartet. Anleger setzen nun darauf, "
     "dass die Notenbank die Zinsen im September senkt. Die Rendite zehnjähriger Staatsanleihen ging auf 4,1 "
     "Prozent zurück.\n\n"
     "Gefragt waren vor allem Chipwerte. Ölwerte gaben dagegen nach, weil der Ölpreis fiel. Leider fehlten "
     "neue Impulse von der Berichtssaison, sagten Händler; die großen Banken legen ihre Zahlen erst später im "
     "Monat vor."},
    {"missing hiker", "https://www.mountainherald.example/news/missing-hiker-search-day-four",
     "Missing hiker still not found",
     "# Missing hiker still not found\n\n"
     "Rescue teams searching for a 34-year-old hiker missing in the Cairngorms since Sunday have still not found "
     "him, police said on Wednesday.\n\n"
     "The man, from Edinburgh, set out alone to climb Ben Macdui and was due back at his car park that evening. "
     "More than 60 volunteers from four mountain rescue teams, a coastguard helicopter and search dogs have "
     "covered the plateau, but snow and low cloud have hampered the search.\n\n"
     "Police asked anyone who was on the mountain on Sunday to get in touch. Teams will try again at first "
     "light on Thursday if the weather allows, and an update is expected later in the day, a spokesperson "
     "said."},
    {"bank outage", "https://www.nachrichten-beispiel.de/wirtschaft/stoerung-onlinebanking",
     "Störung legt Online-Banking stundenlang lahm",
     "# Störung legt Online-Banking stundenlang lahm\n\n"
     "Kunden mehrerer Sparkassen konnten am Dienstagvormittag stundenlang weder Überweisungen tätigen noch ihren "
     "Kontostand abrufen. Statt der gewohnten Übersicht sahen viele nur die Meldung \"Ein Fehler ist "
     "aufgetreten. Bitte versuchen Sie es später erneut.\"\n\n"
     "Ursache war nach Angaben des IT-Dienstleisters ein fehlerhaftes Update in einem Rechenzentrum. Gegen 13 "
     "Uhr liefen die Systeme wieder. Kartenzahlungen im Handel waren nicht betroffen, Geldautomaten "
     "funktionierten. Wer eine fristgebundene Zahlung nicht leisten konnte, soll sich an seine Filiale wenden."},
    {"status codes explainer", "https://www.webdevnotes.example/http/status-codes-explained",
     "HTTP status codes every site owner should know",
     "# HTTP status codes every site owner should know\n\n"
     "Every answer a web server sends starts with a three-digit status code. Codes in the 200s mean success, "
     "the 300s are redirects, the 400s are errors on the client's side and the 500s errors on the server's.\n\n"
     "The best known is 404 Not Found: the server has nothing at the address. 403 Forbidden means it refuses to "
     "serve it. A 500 Internal Server Error points to a fault in the site's own code, while 503 means the "
     "service is overloaded or down for maintenance.\n\n"
     "Search engines treat them differently. A page that answers 404 for weeks is dropped from the index, but a "
     "short run of 503s is usually forgiven, especially when the server says when to try again."},
    {"council site down", "https://www.localtimes.example/news/council-website-outage",
     "Council website down for second day",
     "# Council website down for second day\n\n"
     "Residents trying to pay council tax or book a bulky waste collection have been met with a \"Service "
     "Unavailable\" message since Monday morning, after a fault at the council's hosting provider.\n\n"
     "A council spokesperson said engineers were working to restore the site and that nobody would be charged "
     "a late fee while it was offline. Payments can still be made by phone. The council said it was sorry for "
     "the inconvenience and would publish an update at 5pm."},
    {"dax close", "https://www.boersen-beispiel.de/maerkte/dax-schluss",
     "Dax schließt leicht im Minus",
     "# Dax schließt leicht im Minus\n\n"
     "Der Dax hat am Donnerstag leicht nachgegeben. Der deutsche Leitindex schloss 0,3 Prozent tiefer bei 23.503 "
     "Punkten. Nach einem freundlichen Start fiel er am Nachmittag zurück, als die Zahlen vom US-Arbeitsmarkt "
     "besser ausfielen als erwartet. Leider fehle es an Impulsen, sagte ein Händler; viele Anleger warteten auf "
     "die Zinsentscheidung der Notenbank, die später am Abend ansteht. Gefragt waren Versorger, Autowerte gaben "
     "nach."},
    {"bus route 404", "https://www.localtimes.example/transport/route-404-bus-cut",
     "Route 404 bus to be withdrawn",
     "# Route 404 bus to be withdrawn\n\n"
     "The 404 bus between the railway station and Hillside will stop running at the end of March, the operator "
     "said, blaming falling passenger numbers and rising fuel costs. Passengers will be able to use the 403, "
     "which will run every 20 minutes instead of every half hour. Campaigners said older residents in Hillside "
     "would be cut off and urged the county to step in with a subsidy."},
    {"tram line 503", "https://www.nachrichten-beispiel.de/lokales/linie-503",
     "Linie 503 fährt ab Montag wieder",
     "# Linie 503 fährt ab Montag wieder\n\n"
     "Nach sechs Wochen Bauarbeiten fährt die Straßenbahnlinie 503 ab Montag wieder auf ihrem gewohnten Weg "
     "zwischen Hauptbahnhof und Uniklinik. Die Ersatzbusse werden eingestellt. Die Verkehrsbetriebe bitten "
     "Fahrgäste, die geänderten Abfahrtszeiten zu beachten."},
    {"flight 403", "https://www.airnews.example/2026/05/flight-403-diverted",
     "Flight 403 diverted to Shannon",
     "# Flight 403 diverted to Shannon\n\n"
     "A transatlantic flight from Boston to Frankfurt was diverted to Shannon on Saturday after a passenger fell "
     "seriously ill. Flight 403 landed shortly after 4am, and the passenger was taken to hospital. The aircraft "
     "continued to Frankfurt three hours later."},

    // Security checks and bots.
    {"security check brief", "https://www.nachrichten-beispiel.de/politik/sicherheitsueberpruefung-minister",
     "Sicherheitsüberprüfung für neue Staatssekretärin abgeschlossen",
     "# Sicherheitsüberprüfung für neue Staatssekretärin abgeschlossen\n\n"
     "Die Sicherheitsüberprüfung der neuen Staatssekretärin im Verteidigungsministerium ist abgeschlossen. Das "
     "teilte ein Sprecher am Freitag in Berlin mit. Sie kann ihr Amt damit wie geplant zum 1. Juni antreten. "
     "Die Überprüfung durch den Militärischen Abschirmdienst hatte rund drei Monate gedauert."},
    {"airport queues", "https://www.nachrichten-beispiel.de/reise/flughafen-wartezeiten",
     "Lange Wartezeiten an der Sicherheitskontrolle",
     "# Lange Wartezeiten an der Sicherheitskontrolle\n\n"
     "Zum Ferienbeginn müssen Reisende am Flughafen mit langen Wartezeiten rechnen. Die Sicherheitsprüfung "
     "dauerte am Samstagmorgen zeitweise über eine Stunde. Der Flughafen rät, mindestens zweieinhalb Stunden "
     "vor dem Abflug da zu sein und Flüssigkeiten bereits zu Hause in einen durchsichtigen Beutel zu packen. "
     "Neue Scanner, bei denen Laptops im Gepäck bleiben können, sollen bis zum Herbst an allen Spuren stehen."},
    {"hiring algorithms", "https://www.nachrichten-beispiel.de/wirtschaft/ki-bewerbung",
     "KI im Bewerbungsverfahren: Entscheiden muss ein Mensch",
     "# KI im Bewerbungsverfahren: Entscheiden muss ein Mensch\n\n"
     "Immer mehr Unternehmen lassen Bewerbungen von Software vorsortieren. Nach der europäischen KI-Verordnung "
     "gelten solche Systeme als hochriskant. Arbeitsrechtler betonen, dass am Ende ein Mensch und keine Maschine "
     "über eine Absage entscheiden muss. Bewerber haben zudem das Recht zu erfahren, ob ein Algorithmus "
     "beteiligt war."},
    {"cdn outage", "https://www.techwire.example/2026/03/cdn-outage-takes-down-sites",
     "Outage at network provider takes thousands of sites offline",
     "# Outage at network provider takes thousands of sites offline\n\n"
     "Thousands of websites were unreachable for about two hours on Tuesday after a fault at one of the largest "
     "content delivery networks. Instead of the pages they wanted, many visitors saw a screen saying \"Checking "
     "your browser\" that never went away, or a page that asked them to \"Verify you are human\" and then failed.\n\n"
     "The company said a faulty configuration file had been rolled out to its servers worldwide and that no "
     "attack was involved. Online shops, news sites and a national rail operator were among those hit. It was "
     "the provider's second major outage this year."},
    {"robot checkbox", "https://www.sciencedaily.example/2026/04/captcha-study",
     "Study: bots beat humans at 'I'm not a robot' tests",
     "# Study: bots beat humans at 'I'm not a robot' tests\n\n"
     "Researchers at a Californian university had 1,400 people and a set of automated programs solve the kinds "
     "of captchas used on popular websites. The bots were both faster and more accurate: they ticked the \"I'm "
     "not a robot\" box and picked out traffic lights in image grids in under a second, while people took up "
     "to 15 seconds. The authors say such tests now mostly annoy humans and call for other ways to stop "
     "automated abuse."},
    {"border checks", "https://www.continentalnews.example/europe/border-security-checks",
     "Border security checks extended for six months",
     "# Border security checks extended for six months\n\n"
     "Germany will keep security checks at its land borders for another six months, the interior ministry said "
     "on Friday. Officers turned back more than 20,000 people last year. Neighbouring countries have complained "
     "about queues at crossings used by commuters."},

    // Everyday words that a loading or waiting page also uses.
    {"summer festival", "https://www.stadt-beispiel.de/aktuelles/sommerfest",
     "Sommerfest am Rathausplatz",
     "# Sommerfest am Rathausplatz\n\n"
     "Die Stadt lädt am Samstag ab 14 Uhr zum Sommerfest auf den Rathausplatz ein. Es spielen drei Bands aus der "
     "Region, der Eintritt ist frei."},
    {"waiting times", "https://www.healthnews.example/nhs-waiting-times", "A&E waiting times rise again",
     "# A&E waiting times rise again\n\n"
     "Please wait: that is the message for patients in England, where one in four now waits more than four "
     "hours in A&E."},
};

}  // namespace velmora::testing
