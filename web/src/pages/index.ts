// The pages and dialog contents that the shell shows.
export { SignInScreen } from './SignInScreen';
export { RecordListPage } from './RecordListPage';
export { SupportPage } from './SupportPage';
export { ReportsPage } from './ReportsPage';
export { SettingsPage } from './SettingsPage';
export { CsvTransferCard } from './CsvTransferCard';
export { RecordDetails } from './RecordDetails';
export { RecordEditor } from '../forms/RecordEditor';
export { QuoteEditor } from './QuoteEditor';
export { QuotePaper } from './QuotePaper';
export { GuideCard } from './GuideCard';
